// Secrets the program checks but never needs back (a password, a token) are kept as a salted
// slow hash: PBKDF2-HMAC-SHA-256 through the system's own cryptography (OpenSSL on Linux, CNG
// on Windows), stored as one line that reads the same on both systems, so a file moves
// between them:
//   pbkdf2-sha256$<iterations>$<salt>$<hash>     (salt 16 bytes, hash 32 bytes, base64)
// Beside it the system's cryptographic random bytes and a comparison whose time does not
// depend on where two texts differ.
// Stateless; every function is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::sys {

// The system's random generator failed.
inline constexpr ErrorKind kErrRandom{"Zufallszahlen sind nicht verfügbar"};
// The key derivation failed or was asked for something it cannot give.
inline constexpr ErrorKind kErrHash{"Passwort-Hash kann nicht berechnet werden"};

inline constexpr std::string_view kHashScheme = "pbkdf2-sha256";
inline constexpr size_t kHashSaltSize = 16;
inline constexpr size_t kHashSize = 32;
// Calibration never goes below this, whatever the machine.
inline constexpr uint32_t kMinIterations = 100'000;
// Calibration never goes above this, and a stored text asking for more is refused: checking
// it would hold a request for seconds.
inline constexpr uint32_t kMaxIterations = 10'000'000;

// n bytes from the system's cryptographic generator (RAND_bytes, BCryptGenRandom).
Result<std::string> RandomBytes(size_t n);
// n such bytes as 2n lower-case hex digits: a session id or a token that travels as text.
Result<std::string> RandomHex(size_t n);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): `length` bytes derived from secret and salt.
// iterations >= 1; length >= 1. As with every HMAC key, NUL bytes at the end of a secret
// shorter than 64 bytes make no difference ("abc" and "abc\0" derive the same).
Result<std::string> Pbkdf2Sha256(std::string_view secret, std::string_view salt,
                                 uint32_t iterations, size_t length);

// Equal contents; the time taken depends on the lengths only, never on the bytes.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The parts of a stored text.
struct StoredHash {
  uint32_t iterations = 0;
  std::string salt;
  std::string hash;
};
std::string FormatStoredHash(const StoredHash& h);
// The parts of a well-formed stored text; nullopt for anything else: another scheme, an
// iteration count that is not a plain decimal in [1, kMaxIterations], base64 that does not
// decode, a salt or hash of the wrong size, missing or extra fields.
std::optional<StoredHash> ParseStoredHash(std::string_view stored);

// The stored text for secret under a fresh random salt. iterations in [1, kMaxIterations];
// a password takes CalibratedIterations.
Result<std::string> HashSecret(std::string_view secret, uint32_t iterations);
// Whether secret is the one `stored` was made from. A malformed stored text, or a failure of
// the system's cryptography, gives false.
bool VerifySecret(std::string_view stored, std::string_view secret);

// The iteration count that takes about `target` on this machine: a short run is timed and
// scaled (ScaleIterations). Takes a few times target/10; call it when a password is set.
uint32_t CalibratedIterations(std::chrono::milliseconds target);
// The count for `target` when `probe` iterations took `took`, within [kMinIterations,
// kMaxIterations]; a run too fast to time gives kMaxIterations.
uint32_t ScaleIterations(uint32_t probe, std::chrono::nanoseconds took,
                         std::chrono::milliseconds target);

}  // namespace orvitane::sys
