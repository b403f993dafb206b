// The password hash on every system: PBKDF2-HMAC-SHA-256 against published vectors (the
// system's crypto: OpenSSL on Linux, CNG under Windows), the stored text and what it refuses,
// random salts, the comparison and the scaling of the calibration.
#include "sys/password_hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/error_matchers.h"

namespace orvitane::sys {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::ErrorIs;
using testsupport::IsOk;
using ::testing::Not;
using ::testing::StartsWith;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(PasswordHashTest, Pbkdf2MatchesPublishedVectors) {
  struct Case {
    std::string secret;
    std::string salt;
    uint32_t iterations;
    std::string want;  // hex; its length is the length asked for
  };
  const Case cases[] = {
      // RFC 7914, section 11.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      // The RFC 6070 inputs with SHA-256.
      {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
      // A secret longer than the HMAC block, and UTF-8 text (computed with Python's hashlib).
      {std::string(100, 'x'), "Orvitane-Salz", 1000,
       "3027d8f34609c03084e743c5b698a8a8c1594f99f836ab39c6cf7e3dc9a8b84c"},
      {"Pässwort-geheim", std::string(16, '\0'), 1000,
       "11a318ee39007ee8f6955d6a2f8d2a574ee9a9a562b7cc8897aa4085e6a318d5"},
  };
  for (const Case& c : cases) {
    auto got = Pbkdf2Sha256(c.secret, c.salt, c.iterations, c.want.size() / 2);
    ASSERT_THAT(got, IsOk()) << c.secret << ": " << got.error().message();
    EXPECT_EQ(hex(*got), c.want) << c.secret << ", " << c.iterations << " iterations";
  }
}

TEST(PasswordHashTest, Pbkdf2RefusesNoIterationsAndNoLength) {
  EXPECT_THAT(Pbkdf2Sha256("password", "salt", 0, 32).error(), ErrorIs(kErrHash));
  EXPECT_THAT(Pbkdf2Sha256("password", "salt", 1, 0).error(), ErrorIs(kErrHash));
}

TEST(PasswordHashTest, RandomBytesHaveTheSizeAskedAndDiffer) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{32}, size_t{1000}}) {
    auto got = RandomBytes(n);
    ASSERT_THAT(got, IsOk()) << n;
    EXPECT_EQ(got->size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto got = RandomBytes(32);
    ASSERT_THAT(got, IsOk());
    seen.insert(*got);
  }
  EXPECT_EQ(seen.size(), 8u);
  // Not a buffer left as it was: 1000 bytes of one value would be a broken generator.
  auto many = RandomBytes(1000);
  ASSERT_THAT(many, IsOk());
  EXPECT_GT(std::set<char>(many->begin(), many->end()).size(), 100u);

  auto hex = RandomHex(32);
  ASSERT_THAT(hex, IsOk());
  EXPECT_EQ(hex->size(), 64u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_GT(std::set<char>(hex->begin(), hex->end()).size(), 8u);
}

TEST(PasswordHashTest, StoredTextVerifiesOnlyItsSecret) {
  const std::string secret = "Zugang zum Schrank ä";
  auto stored = HashSecret(secret, 1000);
  ASSERT_THAT(stored, IsOk()) << stored.error().message();
  EXPECT_THAT(*stored, StartsWith("pbkdf2-sha256$1000$"));
  EXPECT_EQ(stored->find(secret), std::string::npos);
  auto parts = ParseStoredHash(*stored);
  ASSERT_TRUE(parts.has_value()) << *stored;
  EXPECT_EQ(parts->iterations, 1000u);
  EXPECT_EQ(parts->salt.size(), kHashSaltSize);
  EXPECT_EQ(parts->hash.size(), kHashSize);
  EXPECT_EQ(FormatStoredHash(*parts), *stored);

  EXPECT_TRUE(VerifySecret(*stored, secret));
  const std::string wrong[] = {
      "", "zugang zum Schrank ä", "Zugang zum Schrank", "Zugang zum Schrank äx",
      "Zugang zum Schrank a", "\0"s + secret,
  };
  for (const std::string& w : wrong) {
    EXPECT_FALSE(VerifySecret(*stored, w)) << w;
  }
}

TEST(PasswordHashTest, EveryHashHasItsOwnSalt) {
  std::set<std::string> salts;
  std::set<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    auto stored = HashSecret("dasselbe Passwort", 1000);
    ASSERT_THAT(stored, IsOk());
    EXPECT_TRUE(VerifySecret(*stored, "dasselbe Passwort"));
    texts.insert(*stored);
    salts.insert(ParseStoredHash(*stored).value().salt);
  }
  EXPECT_EQ(salts.size(), 4u);
  EXPECT_EQ(texts.size(), 4u);
}

// A line written by another implementation (Python's hashlib), as a file carried from
// another system would hold it.
TEST(PasswordHashTest, ALineFromElsewhereVerifies) {
  const std::string line =
      "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$+OKAlbn7x6juqJtIVuOVeTMY+oHh0GNGwt6L5iPQ3Xc=";
  EXPECT_TRUE(VerifySecret(line, "Zugang zum Schrank ä"));
  EXPECT_FALSE(VerifySecret(line, "Zugang zum Schrank a"));
  // Each field takes part: another count, salt or hash no longer verifies.
  const std::string changed[] = {
      "pbkdf2-sha256$1001$AAECAwQFBgcICQoLDA0ODw==$+OKAlbn7x6juqJtIVuOVeTMY+oHh0GNGwt6L5iPQ3Xc=",
      "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODg==$+OKAlbn7x6juqJtIVuOVeTMY+oHh0GNGwt6L5iPQ3Xc=",
      "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$+OKAlbn7x6juqJtIVuOVeTMY+oHh0GNGwt6L5iPQ3Xg=",
  };
  for (const std::string& c : changed) {
    ASSERT_TRUE(ParseStoredHash(c).has_value()) << c;
    EXPECT_FALSE(VerifySecret(c, "Zugang zum Schrank ä")) << c;
  }
}

TEST(PasswordHashTest, MalformedStoredTextsAreRefused) {
  const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";  // 16 bytes
  const std::string hash = "+OKAlbn7x6juqJtIVuOVeTMY+oHh0GNGwt6L5iPQ3Xc=";  // 32 bytes
  auto line = [](std::string_view scheme, std::string_view iterations, std::string_view s,
                 std::string_view h) {
    return std::string(scheme) + "$" + std::string(iterations) + "$" + std::string(s) + "$" +
           std::string(h);
  };
  const std::string cases[] = {
      "",
      "pbkdf2-sha256",
      "pbkdf2-sha256$1000",
      "pbkdf2-sha256$1000$" + salt,
      "pbkdf2-sha256$1000$" + salt + "$",
      line("pbkdf2-sha1", "1000", salt, hash),
      line("PBKDF2-SHA256", "1000", salt, hash),
      line(" pbkdf2-sha256", "1000", salt, hash),
      line("", "1000", salt, hash),
      // The count: zero, signs, leading zero, other notations, too large, overflowing.
      line("pbkdf2-sha256", "0", salt, hash),
      line("pbkdf2-sha256", "", salt, hash),
      line("pbkdf2-sha256", "-1000", salt, hash),
      line("pbkdf2-sha256", "+1000", salt, hash),
      line("pbkdf2-sha256", "01000", salt, hash),
      line("pbkdf2-sha256", " 1000", salt, hash),
      line("pbkdf2-sha256", "1000 ", salt, hash),
      line("pbkdf2-sha256", "1e3", salt, hash),
      line("pbkdf2-sha256", "0x3e8", salt, hash),
      line("pbkdf2-sha256", "10000001", salt, hash),
      line("pbkdf2-sha256", "4294968296", salt, hash),  // 2^32 + 1000
      line("pbkdf2-sha256", "99999999999999999999999", salt, hash),
      // Base64 that does not decode, or decodes to the wrong size.
      line("pbkdf2-sha256", "1000", "AAECAwQFBgcICQoLDA0OD!==", hash),
      line("pbkdf2-sha256", "1000", "AAECAwQFBgcICQoLDA0ODw", hash),
      line("pbkdf2-sha256", "1000", "AAECAwQFBgcICQoLDA0O", hash),      // 15 bytes
      line("pbkdf2-sha256", "1000", "AAECAwQFBgcICQoLDA0ODxA=", hash),  // 17 bytes
      line("pbkdf2-sha256", "1000", "", hash),
      line("pbkdf2-sha256", "1000", salt, ""),
      line("pbkdf2-sha256", "1000", salt, hash.substr(0, 40) + "==="),
      line("pbkdf2-sha256", "1000", salt, "+OKAlbn7x6juqJtIVuOVeTMY+oHh0GNGwt6L5iPQ3Q=="),  // 31
      line("pbkdf2-sha256", "1000", salt, hash + "AAAA"),
      line("pbkdf2-sha256", "1000", salt, hash + "\n"),
      line("pbkdf2-sha256", "1000", hash, salt),  // fields swapped
      line("pbkdf2-sha256", "1000", salt, hash) + "$",
      line("pbkdf2-sha256", "1000", salt, hash) + "$extra",
      "pbkdf2-sha256$$1000$" + salt + "$" + hash,
      std::string("pbkdf2-sha256\0$1000$", 20) + salt + "$" + hash,
  };
  for (const std::string& c : cases) {
    EXPECT_FALSE(ParseStoredHash(c).has_value()) << c;
    EXPECT_FALSE(VerifySecret(c, "Zugang zum Schrank ä")) << c;
  }
  // The edges of the count are well-formed (not verified: ten million takes seconds).
  for (std::string_view n : {"1", "10000000"}) {
    auto parts = ParseStoredHash(line("pbkdf2-sha256", n, salt, hash));
    ASSERT_TRUE(parts.has_value()) << n;
    EXPECT_EQ(std::to_string(parts->iterations), n);
  }
}

TEST(PasswordHashTest, HashSecretRefusesCountsThatWouldNotVerify) {
  EXPECT_THAT(HashSecret("Zugang zum Schrank", 0).error(), ErrorIs(kErrHash));
  EXPECT_THAT(HashSecret("Zugang zum Schrank", kMaxIterations + 1).error(), ErrorIs(kErrHash));
}

TEST(PasswordHashTest, ConstantTimeEqualComparesContentAndLength) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"a", "a", true},
      {"\x80\xff", "\x80\xff", true},
      {"a\0b"s, "a\0b"s, true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "ab", false},
      {"", "a", false},
      {"a\0b"s, "a\0c"s, false},
      {"a\0"s, "a", false},   // equal as C strings
      {"ab", "ab\0"s, false},  // equal when the shorter is padded with zeros
      {"\x7f", "\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal) << hex(c.a) << " / " << hex(c.b);
    EXPECT_EQ(ConstantTimeEqual(c.b, c.a), c.equal) << hex(c.b) << " / " << hex(c.a);
  }
}

TEST(PasswordHashTest, ScalingKeepsTheCountWithinItsBounds) {
  struct Case {
    uint32_t probe;
    std::chrono::nanoseconds took;
    std::chrono::milliseconds target;
    uint32_t want;
  };
  const Case cases[] = {
      {64'000, 20ms, 100ms, 320'000},
      {16'000, 10ms, 250ms, 400'000},
      {1'000'000, 2s, 100ms, kMinIterations},   // a slow machine still gets the floor
      {1'000, 100ms, 100ms, kMinIterations},
      {1'000'000, 1ms, 100ms, kMaxIterations},  // a fast one never more than the ceiling
      {64'000, 0ns, 100ms, kMaxIterations},     // too fast to time
      {64'000, 20ms, 0ms, kMinIterations},
      {64'000, 20ms, -5ms, kMinIterations},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleIterations(c.probe, c.took, c.target), c.want)
        << c.probe << " in " << c.took.count() << " ns for " << c.target.count() << " ms";
  }
}

TEST(PasswordHashTest, CalibrationGivesACountWithinItsBounds) {
  const uint32_t n = CalibratedIterations(100ms);
  EXPECT_GE(n, kMinIterations);
  EXPECT_LE(n, kMaxIterations);
  EXPECT_EQ(CalibratedIterations(0ms), kMinIterations);
}

}  // namespace
}  // namespace orvitane::sys
