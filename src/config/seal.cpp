// The sealed text form, the same on every system; the sealing itself is the platform's.
#include "config/seal.h"

#include "common/base64.h"
#include "sys/paths.h"

namespace orvitane::config {

Result<std::string> DefaultKeyPath() {
  Result<std::string> dir = sys::UserDataDir();
  if (!dir.ok()) return dir;
  return *dir + "/Orvitane/secret.key";
}

Sealer::Sealer(std::string keyPath, sys::FileSystem* fs) : keyPath_(std::move(keyPath)), fs_(fs) {}

bool Sealer::IsSealed(std::string_view text) {
  return text.starts_with(kSealedPrefix) || text.starts_with(kSealedDpapiPrefix);
}

Result<std::string> Sealer::Seal(std::string_view plain) const {
  ASSIGN_OR_RETURN(std::string raw, sealRaw(plain));
  return std::string(nativePrefix()) + Base64Encode(raw);
}

Result<std::string> Sealer::Unseal(std::string_view sealed) const {
  std::string_view prefix = nativePrefix();
  if (!sealed.starts_with(prefix)) {
    if (IsSealed(sealed)) return Error(kErrSealedElsewhere);
    return Error(kErrUnseal);
  }
  std::optional<std::string> raw = Base64Decode(sealed.substr(prefix.size()));
  if (!raw) return Error(kErrUnseal);
  return unsealRaw(*raw);
}

}  // namespace orvitane::config
