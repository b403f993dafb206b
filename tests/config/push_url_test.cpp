// Push target URLs: what is accepted and what each refusal says, the masked form the page
// sees, and how a mask sent back finds its stored URL.
#include "config/push_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"

namespace orvitane::config {
namespace {

using testsupport::IsOk;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ParsePushUrl, Accepted) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    uint16_t port;
    const char* hostHeader;
    const char* target;
  } cases[] = {
      {"https://ntfy.example.org/alarm?auth=tk", true, "ntfy.example.org", 443, "ntfy.example.org",
       "/alarm?auth=tk"},
      {"http://127.0.0.1:8080/hook/a%2Fb", false, "127.0.0.1", 8080, "127.0.0.1:8080", "/hook/a%2Fb"},
      {"HTTPS://Chat.Example.ORG", true, "Chat.Example.ORG", 443, "Chat.Example.ORG", "/"},
      {"http://[::1]:9000/a#abschnitt", false, "::1", 9000, "[::1]:9000", "/a"},
      {"https://[2001:db8::7]/x", true, "2001:db8::7", 443, "[2001:db8::7]", "/x"},
      {"https://h.example?token=tk", true, "h.example", 443, "h.example", "/?token=tk"},
      {"http://host_name.local:80/", false, "host_name.local", 80, "host_name.local:80", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<PushUrl> u = ParsePushUrl(c.url);
    ASSERT_THAT(u, IsOk()) << u.error().message();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->hostHeader, c.hostHeader);
    EXPECT_EQ(u->target, c.target);
  }
}

// Every refusal says why without repeating the URL: its path and query may hold a token.
TEST(ParsePushUrl, RefusedWithAReason) {
  struct Case {
    const char* url;
    const char* err;
  } cases[] = {
      {"", "Adresse fehlt"},
      {"ftp://files.example.org/geheim", "nur http- und https-Adressen sind erlaubt (nicht \"ftp\")"},
      {"file:///etc/geheim", "nur http- und https-Adressen sind erlaubt (nicht \"file\")"},
      {"javascript://geheim", "nur http- und https-Adressen sind erlaubt (nicht \"javascript\")"},
      {"ntfy.sh/geheim", "Adresse muss mit http:// oder https:// beginnen"},
      {"mailto:geheim@example.org", "Adresse muss mit http:// oder https:// beginnen"},
      {"https://nutzer:geheim@h.example/x",
       "Zugangsdaten vor dem Host (name:passwort@) werden nicht unterstützt"},
      {"https:///geheim", "Host fehlt"},
      {"https://:8080/geheim", "Host fehlt"},
      {"https://[]/geheim", "Host fehlt"},
      {"http://h.example:0/geheim", "Port muss zwischen 1 und 65535 liegen"},
      {"http://h.example:65536/geheim", "Port muss zwischen 1 und 65535 liegen"},
      {"http://h.example:/geheim", "Port muss zwischen 1 und 65535 liegen"},
      {"http://h.example:8a/geheim", "Port muss zwischen 1 und 65535 liegen"},
      {"http://h.example:80:81/geheim", "Port muss zwischen 1 und 65535 liegen"},
      {"http://[::1/geheim", "ungültiger Host"},
      {"http://[::1]x/geheim", "ungültiger Host"},
      {"http://[fe80::1%eth0]/geheim", "ungültiger Host"},
      {"http://exa$mple/geheim", "ungültiger Host"},
      {"http://h.example/ge heim",
       "Adresse darf nur druckbare ASCII-Zeichen enthalten (andere bitte %-kodiert)"},
      {" http://h.example/geheim",
       "Adresse darf nur druckbare ASCII-Zeichen enthalten (andere bitte %-kodiert)"},
      {"http://bü.example/geheim",
       "Adresse darf nur druckbare ASCII-Zeichen enthalten (andere bitte %-kodiert)"},
      {"http://h.example/geheim\n",
       "Adresse darf nur druckbare ASCII-Zeichen enthalten (andere bitte %-kodiert)"},
  };
  for (const Case& c : cases) {
    Result<PushUrl> u = ParsePushUrl(c.url);
    ASSERT_THAT(u, Not(IsOk())) << c.url;
    EXPECT_EQ(u.error().message(), c.err) << c.url;
    EXPECT_THAT(u.error().message(), Not(HasSubstr("geheim"))) << c.url;
  }
}

TEST(PushTarget, FormatsAndTheRuleOfTheConfiguration) {
  EXPECT_THAT(CheckPushTarget({"https://h.example/x", "json"}), IsOk());
  EXPECT_THAT(CheckPushTarget({"https://h.example/x", "chat"}), IsOk());
  EXPECT_THAT(CheckPushTarget({"https://h.example/x", "ntfy"}), IsOk());
  EXPECT_EQ(CheckPushTarget({"https://h.example/x", "NTFY"}).message(),
            "unbekanntes Format \"NTFY\" (erwartet: json, chat oder ntfy)");
  EXPECT_EQ(CheckPushTarget({"https://h.example/x", ""}).message(),
            "unbekanntes Format \"\" (erwartet: json, chat oder ntfy)");
  EXPECT_EQ(CheckPushTarget({"ftp://h.example/x", "xml"}).message(),
            "nur http- und https-Adressen sind erlaubt (nicht \"ftp\")")
      << "the address is checked first";

  // The configuration names the first target that fails, counting from 1.
  Config c = Default();
  c.Alerts.Push = {{"https://h.example/x", "json"}, {"file:///geheim", "json"}};
  EXPECT_EQ(c.Validate().message(),
            "ungültiges Push-Ziel 2: nur http- und https-Adressen sind erlaubt (nicht \"file\")");
  c.Alerts.Push = {{"https://h.example/x", "json"}, {"https://h.example/y", "yaml"}};
  EXPECT_EQ(c.Validate().message(),
            "ungültiges Push-Ziel 2: unbekanntes Format \"yaml\" (erwartet: json, chat oder ntfy)");
  // Validated as it is; normalising trims address and format first.
  c.Alerts.Push = {{" https://h.example/x\t", " chat "}};
  EXPECT_THAT(c.Validate(), Not(IsOk()));
  c.Normalize();
  EXPECT_EQ(c.Alerts.Push[0], (PushTarget{"https://h.example/x", "chat"}));
  EXPECT_THAT(c.Validate(), IsOk());
}

TEST(MaskPushUrl, SchemeAndHostOnly) {
  struct Case {
    const char* url;
    const char* mask;
    const char* host;
  } cases[] = {
      {"https://ntfy.example.org/alarm?auth=geheim", "https://ntfy.example.org/…",
       "ntfy.example.org"},
      {"http://127.0.0.1:8080/hook/geheim", "http://127.0.0.1:8080/…", "127.0.0.1:8080"},
      {"https://nutzer:geheim@h.example/x", "https://h.example/…", "h.example"},
      {"https://h.example?token=geheim#x", "https://h.example/…", "h.example"},
      {"http://[::1]:9/geheim", "http://[::1]:9/…", "[::1]:9"},
      {"geheim", "…", "…"},
      {"", "…", "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskPushUrl(c.url), c.mask) << c.url;
    EXPECT_EQ(PushUrlHost(c.url), c.host) << c.url;
    EXPECT_TRUE(IsMaskedPushUrl(c.mask));
    EXPECT_FALSE(IsMaskedPushUrl(c.url));
  }
}

// Targets on one host stay told apart by a number from the second on.
TEST(MaskPushUrl, NumbersTheSameHost) {
  std::vector<PushTarget> stored = {{"https://h1.example/a", "json"},
                                    {"https://h2.example/b", "json"},
                                    {"https://h1.example/c", "chat"},
                                    {"https://h1.example/d?x", "ntfy"},
                                    {"http://h1.example/e", "json"}};
  EXPECT_THAT(MaskPushUrls(stored),
              ElementsAre("https://h1.example/…", "https://h2.example/…", "https://h1.example/… (2)",
                          "https://h1.example/… (3)", "http://h1.example/…"));
}

TEST(ResolveMaskedPush, MasksNameTheirStoredUrl) {
  const std::vector<PushTarget> stored = {{"https://h1.example/a?t=1", "json"},
                                          {"https://h1.example/b?t=2", "chat"},
                                          {"https://h2.example/c", "ntfy"}};
  struct Case {
    const char* name;
    std::vector<PushTarget> sent;
    std::vector<PushTarget> want;
  } cases[] = {
      {"all kept, one format changed",
       {{"https://h1.example/…", "json"}, {"https://h1.example/… (2)", "ntfy"}, {"https://h2.example/…", "ntfy"}},
       {{"https://h1.example/a?t=1", "json"}, {"https://h1.example/b?t=2", "ntfy"}, {"https://h2.example/c", "ntfy"}}},
      {"the first of one host removed",
       {{"https://h1.example/… (2)", "chat"}},
       {{"https://h1.example/b?t=2", "chat"}}},
      {"reordered, with a new one",
       {{"https://h2.example/…", "ntfy"}, {"http://neu.example/x", "json"}, {"https://h1.example/…", "json"}},
       {{"https://h2.example/c", "ntfy"}, {"http://neu.example/x", "json"}, {"https://h1.example/a?t=1", "json"}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PushTarget> targets = c.sent;
    ASSERT_THAT(ResolveMaskedPush(targets, stored), IsOk());
    EXPECT_EQ(targets, c.want);
  }

  std::vector<PushTarget> unknown = {{"https://h2.example/…", "json"}, {"https://h3.example/…", "json"}};
  EXPECT_EQ(ResolveMaskedPush(unknown, stored).message(),
            "ungültiges Push-Ziel 2: \"https://h3.example/…\" ist keine gespeicherte Adresse, "
            "bitte die vollständige Adresse eingeben");
  std::vector<PushTarget> nothingStored = {{"https://h1.example/…", "json"}};
  EXPECT_THAT(ResolveMaskedPush(nothingStored, {}), Not(IsOk()));
}

}  // namespace
}  // namespace orvitane::config
