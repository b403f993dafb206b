// Random bytes and PBKDF2 on Windows: CNG (bcrypt.dll), the system's own provider.
#include "sys/win32.h"  // first: the other system headers need it

#include <bcrypt.h>

#include "sys/internal/password_hash.h"
#include "sys/password_hash.h"

namespace orvitane::sys {

namespace {

// CNG takes non-const buffers for what it only reads; an empty view may have no pointer.
PUCHAR bytesOf(std::string_view s) {
  static UCHAR none = 0;
  return s.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

// NTSTATUS values have no system text; WindowsError shows them in hexadecimal.
Error statusError(NTSTATUS status) { return WindowsError(static_cast<unsigned long>(status)); }

}  // namespace

Result<std::string> systemRandomBytes(size_t n) {
  std::string out(n, '\0');
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                      static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return Error::Wrap(kErrRandom, statusError(status));
  return out;
}

Result<std::string> systemPbkdf2Sha256(std::string_view secret, std::string_view salt,
                                       uint32_t iterations, size_t length) {
  BCRYPT_ALG_HANDLE hmac = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!BCRYPT_SUCCESS(status)) return Error::Wrap(kErrHash, statusError(status));
  std::string out(length, '\0');
  status = ::BCryptDeriveKeyPBKDF2(hmac, bytesOf(secret), static_cast<ULONG>(secret.size()),
                                   bytesOf(salt), static_cast<ULONG>(salt.size()), iterations,
                                   reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(length), 0);
  ::BCryptCloseAlgorithmProvider(hmac, 0);
  if (!BCRYPT_SUCCESS(status)) return Error::Wrap(kErrHash, statusError(status));
  return out;
}

}  // namespace orvitane::sys
