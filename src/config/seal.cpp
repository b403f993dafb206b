// The sealed text form, the same on every system; the protection itself is the system's.
#include "config/seal.h"

#include <optional>
#include <utility>

#include "common/base64.h"
#include "sys/paths.h"

namespace orvitane::config {

namespace {

constexpr std::string_view kSealFailed = "Passwort kann nicht verschlüsselt werden";

// Seal and Unseal both use this prefix, so a value is only opened by the method of the system it
// was sealed on.
std::string_view nativePrefix() {
  return sys::UserSecret::NativeMethod() == sys::UserSecret::Method::kDpapi ? kSealedDpapiPrefix
                                                                             : kSealedPrefix;
}

}  // namespace

Result<std::string> DefaultKeyPath() {
  Result<std::string> dir = sys::UserDataDir();
  if (!dir.ok()) return dir;
  return *dir + "/Orvitane/secret.key";
}

Sealer::Sealer(std::string keyPath, sys::FileSystem* fs) : secret_(std::move(keyPath), fs) {}

bool Sealer::IsSealed(std::string_view text) {
  return text.starts_with(kSealedPrefix) || text.starts_with(kSealedDpapiPrefix);
}

Result<std::string> Sealer::Seal(std::string_view plain, std::string_view purpose) const {
  Result<std::string> raw = secret_.Protect(plain, purpose);
  if (!raw.ok()) {
    // Errors other than kErrProtect, such as those from the key file, pass unchanged. A protection
    // failure is renamed kSealFailed and keeps its cause when it has one.
    if (!raw.error().Is(sys::kErrProtect)) return raw.error();
    const Error* cause = raw.error().cause();
    return cause != nullptr ? Error::Wrap(kSealFailed, *cause) : Error(std::string(kSealFailed));
  }
  return std::string(nativePrefix()) + Base64Encode(*raw);
}

Result<std::string> Sealer::Unseal(std::string_view sealed, std::string_view purpose) const {
  std::string_view prefix = nativePrefix();
  // A value with the other system's prefix gives kErrSealedElsewhere; text with no known prefix
  // gives kErrUnseal.
  if (!sealed.starts_with(prefix)) {
    if (IsSealed(sealed)) return Error(kErrSealedElsewhere);
    return Error(kErrUnseal);
  }
  std::optional<std::string> raw = Base64Decode(sealed.substr(prefix.size()));
  if (!raw) return Error(kErrUnseal);
  Result<std::string> plain = secret_.Unprotect(*raw, purpose);
  // Only kErrUnprotect becomes kErrUnseal. Other errors, such as a missing key file, keep their
  // own message.
  if (!plain.ok() && plain.error().Is(sys::kErrUnprotect)) return Error(kErrUnseal);
  return plain;
}

}  // namespace orvitane::config
