// Password sealing: the stored mail password is kept in config.json only in a protected
// form, "sealed:v1:" + base64(nonce | ciphertext | tag), AES-256-GCM under a random 32-byte
// key in a per-user key file (mode 0600, folder 0700) that is created on first Seal.
// A Sealer holds only the key file's path; it reads the key on every call, so it is safe
// to use from several threads (two processes creating the key at once agree on one key).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "sys/file_system.h"

namespace orvitane::config {

inline constexpr std::string_view kSealedPrefix = "sealed:v1:";
// A sealed value that does not open with this key (made with another key, or damaged).
inline constexpr ErrorKind kErrUnseal{
    "Passwort kann nicht entschlüsselt werden (mit einem anderen Schlüssel geschützt oder "
    "beschädigt)"};

// The default key file: $XDG_DATA_HOME (when absolute, else $HOME/.local/share)
// /Orvitane/secret.key.
Result<std::string> DefaultKeyPath();

class Sealer {
 public:
  explicit Sealer(std::string keyPath, sys::FileSystem* fs = sys::DefaultFileSystem());

  // True when text carries the sealed form's prefix.
  static bool IsSealed(std::string_view text);

  // The sealed form of plain; creates the key file when there is none.
  Result<std::string> Seal(std::string_view plain) const;
  // The plain text of a sealed value; never creates a key. A value that does not open
  // gives kErrUnseal; a missing or unreadable key file its own error.
  Result<std::string> Unseal(std::string_view sealed) const;

  const std::string& KeyPath() const noexcept { return keyPath_; }

 private:
  Result<std::string> loadKey(bool create) const;

  std::string keyPath_;
  sys::FileSystem* fs_;
};

}  // namespace orvitane::config
