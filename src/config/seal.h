// Secret sealing: the stored mail password and the push target URLs are kept in config.json
// only in a protected form whose prefix names the method, so that a file carried to another
// system fails with a clear message:
// - Linux: "sealed:v1:" + base64(nonce | ciphertext | tag), AES-256-GCM under a random
//   32-byte key in a per-user key file (mode 0600, folder 0700) created on first Seal;
// - Windows: "sealed:dpapi:" + base64 of the system's data protection (DPAPI) blob, bound to
//   the current user account; no key file.
// The protection itself is the system's (sys/user_secret.h); a Sealer adds the stored form
// and its error kinds. It holds only the key file's path, so it is safe to use from several
// threads.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "sys/file_system.h"
#include "sys/user_secret.h"

namespace orvitane::config {

inline constexpr std::string_view kSealedPrefix = "sealed:v1:";       // AES-GCM, key file
inline constexpr std::string_view kSealedDpapiPrefix = "sealed:dpapi:";  // Windows DPAPI
// A sealed value that does not open with this key (made with another key, or damaged).
inline constexpr ErrorKind kErrUnseal{
    "Passwort kann nicht entschlüsselt werden (mit einem anderen Schlüssel geschützt oder "
    "beschädigt)"};
// A sealed value of the other system's method (the file was carried between Linux and
// Windows).
inline constexpr ErrorKind kErrSealedElsewhere{
    "Passwort wurde auf einem anderen Betriebssystem geschützt und kann hier nicht "
    "entschlüsselt werden"};

// What a sealed value is for: a value sealed for one purpose does not open for another, so a
// sealed URL copied into the password field stays shut.
inline constexpr std::string_view kSealMailPassword = "orvitane mail password v1";
inline constexpr std::string_view kSealPushUrl = "orvitane push url v1";

// The default key file: $XDG_DATA_HOME (when absolute, else $HOME/.local/share)
// /Orvitane/secret.key.
Result<std::string> DefaultKeyPath();

class Sealer {
 public:
  explicit Sealer(std::string keyPath, sys::FileSystem* fs = sys::DefaultFileSystem());

  // True when text carries the prefix of a sealed form (of this system or the other).
  static bool IsSealed(std::string_view text);

  // The sealed form of plain; creates the key file when there is none.
  Result<std::string> Seal(std::string_view plain,
                           std::string_view purpose = kSealMailPassword) const;
  // The plain text of a sealed value; never creates a key. A value that does not open
  // (also one sealed for another purpose) gives kErrUnseal, one of the other system's
  // method kErrSealedElsewhere; a missing or unreadable key file its own error.
  Result<std::string> Unseal(std::string_view sealed,
                             std::string_view purpose = kSealMailPassword) const;

  const std::string& KeyPath() const noexcept { return secret_.KeyPath(); }

 private:
  sys::UserSecret secret_;
};

}  // namespace orvitane::config
