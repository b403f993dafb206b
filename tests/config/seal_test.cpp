#include "config/seal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/faulty_file_system.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/error_matchers.h"

namespace orvitane::config {
namespace {

using testsupport::ErrorIs;
using testsupport::IsOk;

using ::testing::Not;

using testsupport::Exists;
using testsupport::ReadAll;
using testsupport::EnvGuard;
using testsupport::TempDir;

TEST(SealTest, RoundTripKeepsTheKey) {
  TempDir dir;
  std::string key = dir.File("data/Orvitane/secret.key");
  Sealer s(key);
  EXPECT_FALSE(Exists(key));
  auto sealed = s.Seal("geheim ä");
  ASSERT_THAT(sealed, IsOk()) << sealed.error().message();
  EXPECT_TRUE(Sealer::IsSealed(*sealed));
  EXPECT_TRUE(sealed->starts_with(kSealedPrefix)) << *sealed;
  EXPECT_EQ(sealed->find("geheim"), std::string::npos);
  std::string keyBytes = ReadAll(key);

  auto again = s.Seal("geheim ä");
  ASSERT_THAT(again, IsOk());
  EXPECT_NE(*again, *sealed);  // a fresh nonce every time
  EXPECT_EQ(ReadAll(key), keyBytes);

  auto plain = Sealer(key).Unseal(*sealed);
  ASSERT_THAT(plain, IsOk()) << plain.error().message();
  EXPECT_EQ(*plain, "geheim ä");
}

// A password stored by an earlier version opens: the stored form and the cipher's inputs
// (key file, nonce, additional data) are part of the file format.
TEST(SealTest, AStoredValueOfTheKnownFormOpens) {
  TempDir dir;
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  testsupport::WriteAll(dir.File("secret.key"), key);
  auto plain = Sealer(dir.File("secret.key"))
                   .Unseal("sealed:v1:ZGVmZ2hpamtsbW5vL362AxCEdl2aN78vnTK/6zC7YX6ZXXSPjw==");
  ASSERT_THAT(plain, IsOk()) << plain.error().message();
  EXPECT_EQ(*plain, "geheim ä");
}

TEST(SealTest, AnotherKeyDoesNotOpen) {
  TempDir dir;
  auto sealed = Sealer(dir.File("a.key")).Seal("pw");
  ASSERT_THAT(sealed, IsOk());
  ASSERT_THAT(Sealer(dir.File("b.key")).Seal("other"), IsOk());
  auto plain = Sealer(dir.File("b.key")).Unseal(*sealed);
  ASSERT_THAT(plain, Not(IsOk()));
  EXPECT_THAT(plain.error(), ErrorIs(kErrUnseal));
}

TEST(SealTest, DamagedValuesDoNotOpen) {
  TempDir dir;
  Sealer s(dir.File("k"));
  auto sealed = s.Seal("pw");
  ASSERT_THAT(sealed, IsOk());
  std::string flipped = *sealed;
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  for (const std::string& bad :
       {flipped, std::string("sealed:v1:"), std::string("sealed:v1:!!!!"),
        std::string("sealed:v1:QUJD"), sealed->substr(0, sealed->size() - 4)}) {
    auto plain = s.Unseal(bad);
    EXPECT_THAT(plain, Not(IsOk())) << bad;
    EXPECT_THAT(plain.error(), ErrorIs(kErrUnseal)) << bad;
  }
}

TEST(SealTest, DefaultKeyPathFollowsXdg) {
  TempDir dir;
  EnvGuard env;
  env.Set("XDG_DATA_HOME", dir.File("xdg"));
  env.Set("HOME", dir.File("home"));
  EXPECT_EQ(DefaultKeyPath().value(), dir.File("xdg/Orvitane/secret.key"));
  env.Set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(DefaultKeyPath().value(), dir.File("home/.local/share/Orvitane/secret.key"));
  env.Set("XDG_DATA_HOME", std::nullopt);
  env.Set("HOME", std::nullopt);
  EXPECT_THAT(DefaultKeyPath(), Not(IsOk()));
}

}  // namespace
}  // namespace orvitane::config
