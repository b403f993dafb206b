// Bytes protected for the current user, so that only this account on this computer opens
// them again:
// - Linux: AES-256-GCM under a random 32-byte key in a per-user key file (mode 0600, folder
//   0700) created on the first Protect; the protected form is nonce | ciphertext | tag;
// - Windows: the system's data protection (DPAPI), bound to the user account; no key file.
// `purpose` binds a value to its use (GCM's additional data, DPAPI's entropy): a value
// protected for one purpose does not open for another.
// A UserSecret holds only the key file's path and reads the key on every call, so it is safe
// from several threads, and two processes creating the key at once agree on one key.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "sys/file_system.h"

namespace orvitane::sys {

// The system's cryptography refused to protect (no randomness, a failed call).
inline constexpr ErrorKind kErrProtect{"Daten können nicht geschützt werden"};
// A protected value that does not open: another key or account, another purpose, damaged.
inline constexpr ErrorKind kErrUnprotect{"Daten können nicht entschlüsselt werden"};
// The temporary file a new key is written to before it takes its name, in the key's folder.
inline constexpr std::string_view kKeyTempPattern = "secret-*.tmp";

class UserSecret {
 public:
  // How this system protects: under the per-user key file, or with DPAPI. A stored value
  // names its method, so that one carried to the other system is recognised.
  enum class Method { kKeyFile, kDpapi };
  static Method NativeMethod();

  // keyPath: the key file, where the system needs one.
  explicit UserSecret(std::string keyPath, FileSystem* fs = DefaultFileSystem());

  // The protected form of plain; creates the key file when there is none.
  Result<std::string> Protect(std::string_view plain, std::string_view purpose) const;
  // The plain bytes of a protected value; never creates a key. A value that does not open
  // gives kErrUnprotect; a missing or unreadable key file its own error.
  Result<std::string> Unprotect(std::string_view data, std::string_view purpose) const;

  const std::string& KeyPath() const noexcept { return keyPath_; }

 private:
  std::string keyPath_;
  FileSystem* fs_;
};

}  // namespace orvitane::sys
