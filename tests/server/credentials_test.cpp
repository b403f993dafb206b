// Reading the session cookie and the bearer token from request headers.
#include "server/internal/credentials.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvitane::server {
namespace {

// The name must match whole, so longer names that merely contain it do not count. Quotes around
// the value are stripped. A bare name or an empty value yields "". With several Cookie headers,
// the match is still found in the second one.
TEST(CredentialsTest, SessionCookieAmongOthers) {
  struct Case {
    std::vector<std::string> cookies;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"orvitane_session=abc"}, "abc"},
      {{"a=1; orvitane_session=abc; b=2"}, "abc"},
      {{"a=1;orvitane_session=\"abc\""}, "abc"},
      {{"x_orvitane_session=abc"}, ""},
      {{"orvitane_session_old=abc"}, ""},
      {{"orvitane_session"}, ""},
      {{"a=1", "orvitane_session=def"}, "def"},
      {{"orvitane_session=; a=1"}, ""},
  };
  for (const Case& c : cases) {
    Headers h;
    for (const std::string& v : c.cookies) h.Add("cookie", v);
    EXPECT_EQ(SessionCookieValue(h), c.want) << ::testing::PrintToString(c.cookies);
  }
}

// The scheme matches in any letter case and may be followed by spaces or a tab, and whitespace
// around the token is trimmed. If there is no separator, no token, or another scheme, the result
// is nullopt.
TEST(CredentialsTest, BearerTokenInAnyCaseOfTheScheme) {
  struct Case {
    std::optional<std::string> field;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"Bearer abc", "abc"},
      {"bearer  abc ", "abc"},
      {"BEARER\tabc", "abc"},
      {"Bearerabc", std::nullopt},
      {"Bearer", std::nullopt},
      {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", std::nullopt},
  };
  for (const Case& c : cases) {
    Headers h;
    if (c.field) h.Add("Authorization", *c.field);
    std::optional<std::string_view> got = BearerToken(h);
    // Turns the returned string_view into an optional string so it can be compared with the case's
    // expected value.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.field.value_or("-");
  }
}

TEST(CredentialsTest, CookieAttributes) {
  // Secure is appended only when the second argument is true. The expiring form clears the value
  // and sets Max-Age=0 with the same Path and flags, so the browser replaces the existing cookie.
  EXPECT_EQ(SessionCookie("ab12", false), "orvitane_session=ab12; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(SessionCookie("ab12", true),
            "orvitane_session=ab12; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(ExpiredSessionCookie(true),
            "orvitane_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict; Secure");
}

}  // namespace
}  // namespace orvitane::server
