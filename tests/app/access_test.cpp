// Access from other computers at the application: the password rule, what the file keeps
// (only the hash forms), checking password and token, and removing both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/files.h"
#include "sys/password_hash.h"
#include "testutil.h"

namespace orvitane::app {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using namespace apptest;  // NOLINT
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The 10-character minimum is counted in characters rather than bytes, so a short multibyte
// password fails even though its byte count passes.
TEST(RemoteAccess, PasswordLengthCountsCharacters) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  const struct {
    std::string password;
    bool accepted;
  } cases[] = {
      {"", false},
      {"123456789", false},
      {"ääääääääå", false},  // 9 characters in 18 bytes
      {"1234567890", true},
      {"ääääääääää", true},
      {"          ", true},  // no rule but the length
  };
  for (const auto& c : cases) {
    Error err = t.app->SetAccessPassword(c.password);
    if (c.accepted) {
      EXPECT_THAT(err, IsOk()) << c.password;
    } else {
      EXPECT_THAT(err, HasMessage("Passwort muss mindestens 10 Zeichen lang sein")) << c.password;
    }
  }
}

TEST(RemoteAccess, FileKeepsOnlyTheHashAndChecksWork) {
  TempDir dir;
  auto t = newApp(dir, DumpJson(masterConfig(freeUdpPort())));
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // The snapshot lets the refused token request be shown to leave the file byte for byte
  // unchanged.
  const std::string before = readFile(t.configPath);
  EXPECT_FALSE(app.RemoteAccessEnabled());
  // With no password set, even the empty password is refused.
  EXPECT_FALSE(app.CheckAccessPassword(""));
  EXPECT_THAT(app.NewAccessToken().error(), HasMessage("Zugriff von anderen Rechnern ist nicht freigegeben"));
  EXPECT_EQ(readFile(t.configPath), before) << "nothing written for a refused token";

  ASSERT_THAT(app.SetAccessPassword("korrekt pferd batterie"), IsOk());
  EXPECT_EQ(logLines(app).back(), "info|Zugriff von anderen Rechnern freigegeben");
  std::string file = readFile(t.configPath);
  EXPECT_THAT(file, Not(HasSubstr("korrekt pferd")));
  const Json saved = Json::parse(file);
  // The stored form must be a parseable pbkdf2-sha256 string with at least sys::kMinIterations,
  // and no token hash may exist before a token is requested.
  const std::string hash = saved["access"]["passwordHash"];
  EXPECT_THAT(hash, StartsWith("pbkdf2-sha256$"));
  ASSERT_TRUE(sys::ParseStoredHash(hash));
  EXPECT_GE(sys::ParseStoredHash(hash)->iterations, sys::kMinIterations);
  EXPECT_FALSE(saved["access"].contains("tokenHash"));
  EXPECT_TRUE(app.RemoteAccessEnabled());
  EXPECT_TRUE(app.State().RemoteAccess);
  EXPECT_TRUE(app.CheckAccessPassword("korrekt pferd batterie"));
  // One changed letter must fail, so the check covers the whole password.
  EXPECT_FALSE(app.CheckAccessPassword("korrekt pferd batteriE"));
  EXPECT_FALSE(app.CheckAccessPassword(""));

  Result<std::string> token = app.NewAccessToken();
  ASSERT_THAT(token, IsOk());
  // The token is handed out once in clear, 64 characters long, while the file below must not
  // contain it.
  EXPECT_EQ(token->size(), 64u);
  EXPECT_TRUE(app.AccessTokenSet());
  EXPECT_TRUE(app.CheckAccessToken(*token));
  EXPECT_FALSE(app.CheckAccessToken("korrekt pferd batterie")) << "the password is no token";
  EXPECT_FALSE(app.CheckAccessPassword(*token)) << "nor the token a password";
  file = readFile(t.configPath);
  EXPECT_THAT(file, Not(HasSubstr(*token)));

  // A new token replaces the old one; a changed password replaces the old one.
  Result<std::string> second = app.NewAccessToken();
  ASSERT_THAT(second, IsOk());
  // Issuing a second token invalidates the first.
  EXPECT_FALSE(app.CheckAccessToken(*token));
  EXPECT_TRUE(app.CheckAccessToken(*second));
  ASSERT_THAT(app.SetAccessPassword("ein anderes passwort"), IsOk());
  EXPECT_EQ(logLines(app).back(), "info|Passwort für den Zugriff von anderen Rechnern geändert");
  EXPECT_FALSE(app.CheckAccessPassword("korrekt pferd batterie"));
  EXPECT_TRUE(app.CheckAccessPassword("ein anderes passwort"));
  EXPECT_TRUE(app.CheckAccessToken(*second)) << "a new password keeps the token";

  // The settings survive a restart of the application.
  t.app.reset();
  // A new App on the same directory reads both hashes back from the file, so the earlier password
  // and token still check.
  auto again = newApp(dir);
  ASSERT_TRUE(again.app);
  EXPECT_TRUE(again.app->CheckAccessPassword("ein anderes passwort"));
  EXPECT_TRUE(again.app->CheckAccessToken(*second));

  // Removing takes both, the key included.
  ASSERT_THAT(again.app->ClearAccess(), IsOk());
  EXPECT_EQ(logLines(*again.app).back(), "warn|Zugriff von anderen Rechnern gesperrt");
  EXPECT_FALSE(again.app->RemoteAccessEnabled());
  EXPECT_FALSE(again.app->CheckAccessToken(*second));
  // ClearAccess removes the whole access object from the file, not just its fields.
  EXPECT_FALSE(Json::parse(readFile(again.configPath)).contains("access"));
}

}  // namespace
}  // namespace orvitane::app
