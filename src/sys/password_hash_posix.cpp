// Random bytes and PBKDF2 on Linux: OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "sys/internal/password_hash.h"
#include "sys/password_hash.h"

namespace orvitane::sys {

namespace {

// An empty view may have no pointer at all; the calls want one.
const unsigned char* bytesOf(std::string_view s) {
  static const unsigned char kNone = 0;
  return s.empty() ? &kNone : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<std::string> systemRandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error(kErrRandom);
  }
  return out;
}

Result<std::string> systemPbkdf2Sha256(std::string_view secret, std::string_view salt,
                                       uint32_t iterations, size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytesOf(secret)), static_cast<int>(secret.size()),
                        bytesOf(salt), static_cast<int>(salt.size()), static_cast<int>(iterations),
                        EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return Error(kErrHash);
  }
  return out;
}

}  // namespace orvitane::sys
