// Sealing on Windows: the system's data protection (DPAPI), bound to the current user
// account. The blob carries everything needed to open it again; no key file is used.
#include "common/win32.h"  // first: the other system headers need it

#include <wincrypt.h>
#include <dpapi.h>

#include "common/base64.h"
#include "config/seal.h"

namespace orvitane::config {

namespace {

// Binds a sealed value to its purpose, as the additional data does on Linux.
constexpr char kEntropy[] = "orvitane mail password v1";

DATA_BLOB blobOf(std::string_view s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// Takes the system's output buffer over and frees it.
std::string takeBlob(DATA_BLOB& out) {
  std::string s(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return s;
}

}  // namespace

std::string_view Sealer::nativePrefix() { return kSealedDpapiPrefix; }

Result<std::string> Sealer::sealRaw(std::string_view plain) const {
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB entropy = blobOf(std::string_view(kEntropy, sizeof kEntropy - 1));
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"Orvitane", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Error::Wrap("Passwort kann nicht verschlüsselt werden", WindowsError(::GetLastError()));
  }
  return takeBlob(out);
}

Result<std::string> Sealer::unsealRaw(std::string_view raw) const {
  DATA_BLOB in = blobOf(raw);
  DATA_BLOB entropy = blobOf(std::string_view(kEntropy, sizeof kEntropy - 1));
  DATA_BLOB out{};
  // Another user's blob, a damaged one or one made for another purpose all fail here.
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    return Error(kErrUnseal);
  }
  return takeBlob(out);
}

}  // namespace orvitane::config
