// The rule of the password hash, the same on every system: the arguments the derivation
// takes, the stored text, the comparison and the calibration. The system calls are in the
// _posix and _windows files.
#include "sys/password_hash.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "common/base64.h"
#include "common/clock.h"
#include "sys/internal/password_hash.h"

namespace orvitane::sys {

namespace {

// OpenSSL takes sizes and the iteration count as int, CNG as ULONG.
constexpr size_t kMaxCallSize = INT_MAX;

// The iteration field: a plain decimal without sign or leading zero, in [1, kMaxIterations].
std::optional<uint32_t> parseIterations(std::string_view text) {
  if (text.empty() || text.size() > 8 || text[0] == '0') return std::nullopt;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > kMaxIterations) return std::nullopt;
  return n;
}

// How long `iterations` take here; nullopt when the derivation fails.
std::optional<std::chrono::nanoseconds> timeRun(uint32_t iterations) {
  const std::string salt(kHashSaltSize, '\0');
  const MonoTime start = MonoClock::now();
  Result<std::string> r = Pbkdf2Sha256("Orvitane-Kalibrierung", salt, iterations, kHashSize);
  const MonoTime end = MonoClock::now();
  if (!r.ok()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  if (n == 0) return std::string();
  if (n > kMaxCallSize) return Error::Wrap(kErrRandom, Error(fmt::format("{} Bytes auf einmal", n)));
  return systemRandomBytes(n);
}

Result<std::string> RandomHex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  ASSIGN_OR_RETURN(std::string raw, RandomBytes(n));
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  SecureWipe(raw);
  return out;
}

Result<std::string> Pbkdf2Sha256(std::string_view secret, std::string_view salt,
                                 uint32_t iterations, size_t length) {
  if (iterations == 0 || iterations > kMaxCallSize) {
    return Error::Wrap(kErrHash, Error(fmt::format("ungültige Zahl der Iterationen {}", iterations)));
  }
  if (length == 0 || length > kMaxCallSize || secret.size() > kMaxCallSize ||
      salt.size() > kMaxCallSize) {
    return Error::Wrap(kErrHash, Error("Länge außerhalb des Möglichen"));
  }
  return systemPbkdf2Sha256(secret, salt, iterations, length);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Every byte of `a` is visited, whatever the contents; volatile keeps the compiler from
  // stopping at the first difference.
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ other));
  }
  return diff == 0;
}

std::string FormatStoredHash(const StoredHash& h) {
  return fmt::format("{}${}${}${}", kHashScheme, h.iterations, Base64Encode(h.salt),
                     Base64Encode(h.hash));
}

std::optional<StoredHash> ParseStoredHash(std::string_view stored) {
  std::array<std::string_view, 4> fields;
  size_t start = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t end = i + 1 < fields.size() ? stored.find('$', start) : stored.size();
    if (end == std::string_view::npos) return std::nullopt;
    fields[i] = stored.substr(start, end - start);
    start = end + 1;
  }
  if (fields[0] != kHashScheme || fields[3].find('$') != std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> iterations = parseIterations(fields[1]);
  std::optional<std::string> salt = Base64Decode(fields[2]);
  std::optional<std::string> hash = Base64Decode(fields[3]);
  if (!iterations || !salt || !hash || salt->size() != kHashSaltSize || hash->size() != kHashSize) {
    return std::nullopt;
  }
  return StoredHash{*iterations, std::move(*salt), std::move(*hash)};
}

Result<std::string> HashSecret(std::string_view secret, uint32_t iterations) {
  if (iterations == 0 || iterations > kMaxIterations) {
    // Such a text would never verify.
    return Error::Wrap(kErrHash, Error(fmt::format("ungültige Zahl der Iterationen {}", iterations)));
  }
  ASSIGN_OR_RETURN(std::string salt, RandomBytes(kHashSaltSize));
  ASSIGN_OR_RETURN(std::string hash, Pbkdf2Sha256(secret, salt, iterations, kHashSize));
  return FormatStoredHash(StoredHash{iterations, std::move(salt), std::move(hash)});
}

bool VerifySecret(std::string_view stored, std::string_view secret) {
  std::optional<StoredHash> h = ParseStoredHash(stored);
  if (!h) return false;
  Result<std::string> got = Pbkdf2Sha256(secret, h->salt, h->iterations, h->hash.size());
  if (!got.ok()) return false;
  const bool same = ConstantTimeEqual(*got, h->hash);
  SecureWipe(*got);
  return same;
}

uint32_t CalibratedIterations(std::chrono::milliseconds target) {
  using std::chrono::milliseconds;
  if (target <= milliseconds(0)) return kMinIterations;
  // A run of a tenth of the target is long enough to time; the probe doubles until it is.
  const std::chrono::nanoseconds enough = std::max(milliseconds(2), target / 10);
  uint32_t probe = 1000;
  for (;;) {
    std::optional<std::chrono::nanoseconds> took = timeRun(probe);
    // A failing derivation is reported when the hash itself is made.
    if (!took) return kMinIterations;
    if (*took >= enough || probe >= kMaxIterations) {
      // The fastest of three: a run the scheduler interrupted would make the count too low.
      for (int i = 0; i < 2; ++i) {
        std::optional<std::chrono::nanoseconds> again = timeRun(probe);
        if (again) took = std::min(*took, *again);
      }
      return ScaleIterations(probe, *took, target);
    }
    probe = std::min(probe * 2, kMaxIterations);
  }
}

uint32_t ScaleIterations(uint32_t probe, std::chrono::nanoseconds took,
                         std::chrono::milliseconds target) {
  if (target <= std::chrono::milliseconds(0)) return kMinIterations;
  if (took <= std::chrono::nanoseconds(0)) return kMaxIterations;
  // In whole nanoseconds, which a double holds exactly at these sizes.
  const double wanted = static_cast<double>(probe) *
                        static_cast<double>(std::chrono::nanoseconds(target).count()) /
                        static_cast<double>(took.count());
  return static_cast<uint32_t>(
      std::clamp(wanted, static_cast<double>(kMinIterations), static_cast<double>(kMaxIterations)));
}

}  // namespace orvitane::sys
