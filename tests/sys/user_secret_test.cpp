// Protection under the per-user key file.
#include "sys/user_secret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace orvitane::sys {
namespace {

using testsupport::ErrorIs;
using testsupport::Exists;
using testsupport::IsOk;
using testsupport::Mode;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

using ::testing::Not;

// The purpose is bound into each sealed value; opening with another purpose fails.
constexpr std::string_view kPurpose = "test purpose";

TEST(UserSecretTest, TheFirstProtectCreatesAPrivateKeyOnce) {
  TempDir dir;
  // The folders above the key do not exist yet, so the first Protect has to create them.
  std::string key = dir.File("data/Orvitane/secret.key");
  UserSecret s(key);
  EXPECT_FALSE(Exists(key));
  auto sealed = s.Protect("geheim ä", kPurpose);
  ASSERT_THAT(sealed, IsOk()) << sealed.error().message();
  // The plaintext must not appear in the sealed output.
  EXPECT_EQ(sealed->find("geheim"), std::string::npos);
  EXPECT_EQ(Mode(key), 0600u);
  EXPECT_EQ(Mode(dir.File("data/Orvitane")), 0700u);
  std::string keyBytes = ReadAll(key);
  // The key file holds exactly 32 bytes.
  EXPECT_EQ(keyBytes.size(), 32u);

  auto again = s.Protect("geheim ä", kPurpose);
  ASSERT_THAT(again, IsOk());
  EXPECT_NE(*again, *sealed);  // a fresh nonce every time
  // A second Protect reuses the stored key instead of writing a new one.
  EXPECT_EQ(ReadAll(key), keyBytes);
  // A fresh instance has to load the key from disk to open the value.
  auto plain = UserSecret(key).Unprotect(*sealed, kPurpose);
  ASSERT_THAT(plain, IsOk()) << plain.error().message();
  EXPECT_EQ(*plain, "geheim ä");
}

TEST(UserSecretTest, OnlyTheSameKeyAndPurposeOpen) {
  TempDir dir;
  UserSecret a(dir.File("a.key"));
  UserSecret b(dir.File("b.key"));
  auto sealed = a.Protect("pw", kPurpose);
  ASSERT_THAT(sealed, IsOk());
  ASSERT_THAT(b.Protect("other", kPurpose), IsOk());
  EXPECT_THAT(b.Unprotect(*sealed, kPurpose).error(), ErrorIs(kErrUnprotect)) << "another key";
  EXPECT_THAT(a.Unprotect(*sealed, "another purpose").error(), ErrorIs(kErrUnprotect));
  // A sealed value cut to 20 characters fails with the same error as a wrong key.
  EXPECT_THAT(a.Unprotect(sealed->substr(0, 20), kPurpose).error(), ErrorIs(kErrUnprotect));
  EXPECT_THAT(a.Unprotect(*sealed, kPurpose), IsOk());
}

TEST(UserSecretTest, KeyFileFaults) {
  TempDir dir;
  auto sealed = UserSecret(dir.File("a.key")).Protect("pw", kPurpose);
  ASSERT_THAT(sealed, IsOk());

  // Opening never creates a key.
  std::string missing = dir.File("sub/none.key");
  // Unprotect on a missing key fails with the key path in its message and leaves no file or folder
  // behind.
  auto plain = UserSecret(missing).Unprotect(*sealed, kPurpose);
  ASSERT_THAT(plain, Not(IsOk()));
  EXPECT_EQ(plain.error().message(), "Schlüsseldatei " + missing + " fehlt");
  EXPECT_FALSE(Exists(missing));

  // A damaged key is reported and left as it is, never replaced.
  WriteAll(dir.File("short.key"), "too short");
  // Protect also refuses a key of the wrong length, and the file's contents stay as they were.
  auto refused = UserSecret(dir.File("short.key")).Protect("pw", kPurpose);
  ASSERT_THAT(refused, Not(IsOk()));
  EXPECT_EQ(refused.error().message(),
            "Schlüsseldatei " + dir.File("short.key") + " ist beschädigt");
  EXPECT_EQ(ReadAll(dir.File("short.key")), "too short");
}

}  // namespace
}  // namespace orvitane::sys
