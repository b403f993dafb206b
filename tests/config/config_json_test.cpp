/*
 * Pins the configuration's JSON in both directions: EncodeFile's indented file text byte for byte,
 * ToJson's compact form, and DecodeJson, which reads text over an existing Config so that only
 * keys present in the text change. The encode tests show which optional blocks appear only when
 * set, and where, so files of people who never set them keep their bytes. The decode tests cover
 * case-insensitive keys, later duplicates winning, null handling, invalid UTF-8, trailing data for
 * request bodies, nesting depth and the exact German error messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/error_matchers.h"

namespace orvitane::config {
namespace {

using testsupport::IsOk;

using ::testing::Not;

// The slave ID is fixed so the expected text does not depend on the ID Default gives.
Config fixedDefaults() {
  Config c = Default();
  c.Slave.ID = "pc-7";
  return c;
}

TEST(EncodeFileTest, DefaultsByteForByte) {
  // Two-space indent and a final newline; empty disabled lists, the audio file and the password
  // are left out.
  EXPECT_EQ(EncodeFile(fixedDefaults()),
            "{\n"
            "  \"mode\": \"master\",\n"
            "  \"intervalSeconds\": 5,\n"
            "  \"missedBeats\": 3,\n"
            "  \"autoStart\": false,\n"
            "  \"master\": {\n"
            "    \"listenPort\": 7777,\n"
            "    \"slaves\": []\n"
            "  },\n"
            "  \"slave\": {\n"
            "    \"masterHost\": \"\",\n"
            "    \"masterPort\": 7777,\n"
            "    \"id\": \"pc-7\"\n"
            "  },\n"
            "  \"alerts\": {\n"
            "    \"audio\": true,\n"
            "    \"mail\": false,\n"
            "    \"notifyRecovery\": true,\n"
            "    \"notifyReboot\": true,\n"
            "    \"repeatMinutes\": 10,\n"
            "    \"mailSettings\": {\n"
            "      \"host\": \"\",\n"
            "      \"port\": 587,\n"
            "      \"username\": \"\",\n"
            "      \"from\": \"\",\n"
            "      \"to\": [],\n"
            "      \"implicitTLS\": false\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// Every optional field is set, so each appears in its place below.
TEST(EncodeFileTest, EveryFieldSetAndEscaped) {
  Config c = fixedDefaults();
  c.Mode = "slave";
  c.AutoStart = true;
  c.Master.Slaves = {"pc1", "10.0.0.5"};
  c.Master.DisabledAlerts = {"pc1"};
  c.Master.DisabledSlaves = {"10.0.0.5"};
  c.Slave.MasterHost = "m<&>";
  // Backslashes are doubled while the umlaut stays raw UTF-8.
  c.Alerts.AudioFile = "C:\\Töne\\a.wav";
  c.Alerts.MailSettings.Password = "pw";
  c.Alerts.MailSettings.From = "\"A\" <a@b.de>\u2028";
  c.Alerts.MailSettings.To = {"x@y.de"};
  // clearPassword is written only when true, as the last key of mailSettings.
  c.Alerts.MailSettings.ClearPassword = true;
  EXPECT_EQ(EncodeFile(c),
            "{\n"
            "  \"mode\": \"slave\",\n"
            "  \"intervalSeconds\": 5,\n"
            "  \"missedBeats\": 3,\n"
            "  \"autoStart\": true,\n"
            "  \"master\": {\n"
            "    \"listenPort\": 7777,\n"
            "    \"slaves\": [\n"
            "      \"pc1\",\n"
            "      \"10.0.0.5\"\n"
            "    ],\n"
            "    \"disabledAlerts\": [\n"
            "      \"pc1\"\n"
            "    ],\n"
            "    \"disabledSlaves\": [\n"
            "      \"10.0.0.5\"\n"
            "    ]\n"
            "  },\n"
            "  \"slave\": {\n"
            "    \"masterHost\": \"m\\u003c\\u0026\\u003e\",\n"
            "    \"masterPort\": 7777,\n"
            "    \"id\": \"pc-7\"\n"
            "  },\n"
            "  \"alerts\": {\n"
            "    \"audio\": true,\n"
            "    \"audioFile\": \"C:\\\\Töne\\\\a.wav\",\n"
            "    \"mail\": false,\n"
            "    \"notifyRecovery\": true,\n"
            "    \"notifyReboot\": true,\n"
            "    \"repeatMinutes\": 10,\n"
            "    \"mailSettings\": {\n"
            "      \"host\": \"\",\n"
            "      \"port\": 587,\n"
            "      \"username\": \"\",\n"
            "      \"password\": \"pw\",\n"
            "      \"from\": \"\\\"A\\\" \\u003ca@b.de\\u003e\\u2028\",\n"
            "      \"to\": [\n"
            "        \"x@y.de\"\n"
            "      ],\n"
            "      \"implicitTLS\": false,\n"
            "      \"clearPassword\": true\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// The /metrics switch is written only when on, so files and state bodies of everyone who never
// turned it on keep their bytes; a file without it reads as off.
TEST(EncodeFileTest, MetricsSwitchOnlyWhenOn) {
  Config on = fixedDefaults();
  on.Metrics = true;
  const std::string off = EncodeFile(fixedDefaults());
  EXPECT_EQ(off.find("metrics"), std::string::npos);
  const std::string text = EncodeFile(on);
  // Dropping the last three characters removes the final newline, brace and newline, so metrics is
  // appended as the last top-level key.
  EXPECT_EQ(text, off.substr(0, off.size() - 3) + ",\n  \"metrics\": true\n}\n");
  // The key matches without regard to case, and null reads as off.
  for (const auto& [json, want] : std::vector<std::pair<std::string, bool>>{
           {"{}", false}, {text, true}, {R"({"Metrics":true})", true}, {R"({"metrics":null})", false}}) {
    Config c = fixedDefaults();
    ASSERT_THAT(DecodeJson(json, c), IsOk()) << json;
    EXPECT_EQ(c.Metrics, want) << json;
  }
  Config c = fixedDefaults();
  // Text where a boolean belongs is refused.
  EXPECT_THAT(DecodeJson(R"({"metrics":"ja"})", c), Not(IsOk()));
}

// The access hashes are written only when set, after everything else, so files of everyone
// who never allowed remote access keep their bytes.
TEST(EncodeFileTest, AccessOnlyWhenSet) {
  const std::string plain = EncodeFile(fixedDefaults());
  EXPECT_EQ(plain.find("access"), std::string::npos);
  Config withPassword = fixedDefaults();
  withPassword.Access.PasswordHash = "pbkdf2-sha256$1$c2FsdA==$aGFzaA==";
  const std::string text = EncodeFile(withPassword);
  EXPECT_EQ(text, plain.substr(0, plain.size() - 3) +
                      ",\n  \"access\": {\n    \"passwordHash\": \"pbkdf2-sha256$1$c2FsdA==$aGFzaA==\"\n  }\n}\n");
  Config both = withPassword;
  both.Access.TokenHash = "pbkdf2-sha256$1$c2FsdA==$dG9rZW4=";
  // Round trip with the password hash alone, with both hashes and with none.
  for (const Config& want : {withPassword, both, fixedDefaults()}) {
    Config c = fixedDefaults();
    ASSERT_THAT(DecodeJson(EncodeFile(want), c), IsOk());
    EXPECT_EQ(c.Access, want.Access);
  }
  Config c = fixedDefaults();
  // Wrong types inside access, or a list in its place, are refused; null leaves Access empty.
  EXPECT_THAT(DecodeJson(R"({"access":{"passwordHash":1}})", c), Not(IsOk()));
  EXPECT_THAT(DecodeJson(R"({"access":[]})", c), Not(IsOk()));
  ASSERT_THAT(DecodeJson(R"({"access":null})", c), IsOk());
  EXPECT_TRUE(c.Access.Empty());
}

// The push targets are written only when there are some, last in "alerts", so files of
// everyone without them keep their bytes.
TEST(EncodeFileTest, PushTargetsOnlyWhenThereAreSome) {
  const std::string plain = EncodeFile(fixedDefaults());
  EXPECT_EQ(plain.find("push"), std::string::npos);
  Config c = fixedDefaults();
  c.Alerts.Push = {{"https://ntfy.example.org/a?auth=x&y=<1>", "ntfy"},
                   {"http://127.0.0.1:8080/hook", "json"}};
  // The encoded defaults have to end with these closing lines for the splice below to make sense.
  const std::string tail = "    }\n  }\n}\n";  // the end of mailSettings, alerts and the file
  ASSERT_EQ(plain.substr(plain.size() - tail.size()), tail);
  // The mailSettings brace gains a comma and push follows as the last key of alerts, with the
  // URL's ampersand and angle brackets escaped.
  EXPECT_EQ(EncodeFile(c), plain.substr(0, plain.size() - tail.size()) +
                               "    },\n"
                               "    \"push\": [\n"
                               "      {\n"
                               "        \"url\": \"https://ntfy.example.org/a?auth=x\\u0026y=\\u003c1\\u003e\",\n"
                               "        \"format\": \"ntfy\"\n"
                               "      },\n"
                               "      {\n"
                               "        \"url\": \"http://127.0.0.1:8080/hook\",\n"
                               "        \"format\": \"json\"\n"
                               "      }\n"
                               "    ]\n"
                               "  }\n"
                               "}\n");

  // Round trip with and without targets.
  for (const Config& want : {c, fixedDefaults()}) {
    Config back = fixedDefaults();
    ASSERT_THAT(DecodeJson(EncodeFile(want), back), IsOk());
    EXPECT_EQ(back, want);
  }
}

// The settings against flapping are written one by one, only where they differ from their
// default, after repeatMinutes.
TEST(EncodeFileTest, FlapSettingsOnlyWhereTheyDiffer) {
  const std::string plain = EncodeFile(fixedDefaults());
  for (const char* key : {"recoverBeats", "flapLimit", "flapMinutes"}) {
    EXPECT_EQ(plain.find(key), std::string::npos) << key;
  }
  // The flap keys go right after this line, in the order recoverBeats, flapLimit, flapMinutes.
  const std::string repeat = "    \"repeatMinutes\": 10,\n";
  const size_t at = plain.find(repeat);
  ASSERT_NE(at, std::string::npos);
  // set changes the alert settings; lines is the exact text expected right after repeatMinutes.
  struct Case {
    void (*set)(AlertsConfig&);
    std::string lines;
  } cases[] = {
      {[](AlertsConfig& a) { a.RecoverBeats = 3; }, "    \"recoverBeats\": 3,\n"},
      {[](AlertsConfig& a) { a.FlapMinutes = 30; }, "    \"flapMinutes\": 30,\n"},
      {[](AlertsConfig& a) {
         // Only keys that differ from their defaults are written, so the single-key cases above
         // show one line each.
         a.RecoverBeats = 2;
         a.FlapLimit = 4;
         a.FlapMinutes = 5;
       },
       "    \"recoverBeats\": 2,\n    \"flapLimit\": 4,\n    \"flapMinutes\": 5,\n"},
  };
  for (const Case& c : cases) {
    Config cfg = fixedDefaults();
    c.set(cfg.Alerts);
    std::string want = plain;
    // The expected file is the default text with the case's lines inserted after repeatMinutes.
    want.insert(at + repeat.size(), c.lines);
    EXPECT_EQ(EncodeFile(cfg), want) << c.lines;
    Config back = fixedDefaults();
    ASSERT_THAT(DecodeJson(EncodeFile(cfg), back), IsOk());
    EXPECT_EQ(back, cfg);
  }
  Config c = fixedDefaults();
  // The message names the dotted path, the type wanted and the type found.
  EXPECT_EQ(DecodeJson(R"({"alerts":{"flapLimit":"4"}})", c).message(),
            "falscher Typ für \"alerts.flapLimit\": erwartet ganze Zahl, gefunden Text");
}

TEST(DecodeJsonTest, PushTargets) {
  struct Case {
    const char* json;
    std::vector<PushTarget> want;
  } accepted[] = {
      {R"({"alerts":{"push":[{"URL":"http://a/x","Format":"chat","extra":1}]}})", {{"http://a/x", "chat"}}},
      {R"({"alerts":{"push":[{"url":"http://a/x"}]}})", {{"http://a/x", ""}}},
      {R"({"alerts":{"push":[{}]}})", {{"", ""}}},
      {R"({"alerts":{"push":null}})", {}},
      {R"({"alerts":{"push":[]}})", {}},
  };
  // Accepted forms: keys in any case with unknown keys ignored, a missing format read as empty, an
  // empty object as an empty target, and null or [] as an empty list.
  for (const Case& c : accepted) {
    Config cfg = fixedDefaults();
    // A previous target is set so each case shows the list is replaced, not added to.
    cfg.Alerts.Push = {{"http://vorher/x", "json"}};
    ASSERT_THAT(DecodeJson(c.json, cfg), IsOk()) << c.json;
    EXPECT_EQ(cfg.Alerts.Push, c.want) << c.json;
  }
  struct Refusal {
    const char* json;
    const char* err;
  } refused[] = {
      {R"({"alerts":{"push":{}}})",
       "falscher Typ für \"alerts.push\": erwartet Liste von Push-Zielen, gefunden Objekt"},
      {R"({"alerts":{"push":["http://a/x"]}})",
       "falscher Typ für \"alerts.push[0]\": erwartet Objekt, gefunden Text"},
      {R"({"alerts":{"push":[{"url":"http://a/x"},null]}})",
       "falscher Typ für \"alerts.push[1]\": erwartet Objekt, gefunden null"},
      {R"({"alerts":{"push":[{"url":5}]}})",
       "falscher Typ für \"alerts.push[0].url\": erwartet Text, gefunden Zahl"},
  };
  // Refusals name the element's index in the path, such as alerts.push[1].
  for (const Refusal& r : refused) {
    Config cfg = fixedDefaults();
    EXPECT_EQ(DecodeJson(r.json, cfg).message(), r.err) << r.json;
  }

  // The body of the push test: one target alone.
  PushTarget t;
  // The third argument allows trailing text after the first value, as for request bodies, and a
  // lone PushTarget decodes the same way.
  ASSERT_THAT(DecodeJson(R"({"url":"https://h/…","format":"ntfy"} trailing)", t, true), IsOk());
  EXPECT_EQ(t, (PushTarget{"https://h/…", "ntfy"}));
  EXPECT_THAT(DecodeJson(R"({"url":true})", t), Not(IsOk()));
}

TEST(ToJsonTest, AbsentListsAreNullEmptyOnesLeftOut) {
  Config zero;
  // A zero Config: absent lists come out as null, and optional keys stay out.
  Json j = ToJson(zero);
  EXPECT_EQ(DumpJson(j),
            "{\"mode\":\"\",\"intervalSeconds\":0,\"missedBeats\":0,\"autoStart\":false,"
            "\"master\":{\"listenPort\":0,\"slaves\":null},"
            "\"slave\":{\"masterHost\":\"\",\"masterPort\":0,\"id\":\"\"},"
            "\"alerts\":{\"audio\":false,\"mail\":false,\"notifyRecovery\":false,"
            "\"notifyReboot\":false,\"repeatMinutes\":0,\"mailSettings\":{\"host\":\"\","
            "\"port\":0,\"username\":\"\",\"from\":\"\",\"to\":null,\"implicitTLS\":false}}}");
  // An empty but present list is left out entirely, unlike the null written for an absent one.
  zero.Master.DisabledSlaves = StringList::Empty();
  EXPECT_FALSE(ToJson(zero)["master"].contains("disabledSlaves"));
}

TEST(DecodeJsonTest, RoundTrip) {
  Config c = fixedDefaults();
  c.Mode = "slave";
  c.Master.Slaves = {"a", "b"};
  c.Master.DisabledSlaves = {"b"};
  c.Alerts.MailSettings.To = {"x@y.de", "z@y.de"};
  c.Alerts.MailSettings.Password = "geheim";
  c.Alerts.AudioFile = "/t/ä.mp3";
  Config back;
  ASSERT_THAT(DecodeJson(EncodeFile(c), back), IsOk());
  // DisabledAlerts is left out when empty, so it stays absent in the zero record.
  c.Master.DisabledAlerts = StringList();
  EXPECT_EQ(back, c);
}

TEST(DecodeJsonTest, OverDefaults) {
  Config c = fixedDefaults();
  // Only the keys given change; the rest keep their defaults.
  ASSERT_THAT(DecodeJson(R"({"mode":"slave","alerts":{"repeatMinutes":0}})", c), IsOk());
  Config want = fixedDefaults();
  want.Mode = "slave";
  want.Alerts.RepeatMinutes = 0;
  EXPECT_EQ(c, want);
}

TEST(DecodeJsonTest, NullKeepsScalarsAndObjectsButEmptiesLists) {
  Config c = fixedDefaults();
  c.Master.Slaves = {"a"};
  // Null keeps a scalar or an object as it was, including the whole slave block, but turns a list
  // into an absent one.
  ASSERT_TRUE(DecodeJson(R"({"mode":null,"intervalSeconds":null,"autoStart":null,
      "master":{"slaves":null,"listenPort":null},"slave":null,
      "alerts":{"mailSettings":{"to":null,"host":null}}})",
                         c)
                  .ok());
  Config want = fixedDefaults();
  want.Master.Slaves = StringList();
  want.Alerts.MailSettings.To = StringList();
  EXPECT_EQ(c, want);
  EXPECT_TRUE(c.Master.Slaves.absent());
}

TEST(DecodeJsonTest, NullElementReadsAsEmptyText) {
  Config c;
  // A null element in a text list reads as empty text.
  ASSERT_THAT(DecodeJson(R"({"master":{"slaves":["a",null]}})", c), IsOk());
  EXPECT_EQ(c.Master.Slaves, (StringList{"a", ""}));
}

TEST(DecodeJsonTest, KeysWithoutRegardToCase) {
  Config c;
  // "master " with a trailing space is another key, so it is ignored along with the unknown nested
  // values.
  ASSERT_TRUE(DecodeJson(R"({"MODE":"slave","Master":{"LISTENPORT":9},"alerts":{"MailSettings":
      {"implicittls":true}},"unknown":{"x":[1,2]},"master ":5})",
                         c)
                  .ok());
  EXPECT_EQ(c.Mode, "slave");
  EXPECT_EQ(c.Master.ListenPort, 9);
  EXPECT_TRUE(c.Alerts.MailSettings.ImplicitTLS);
  // The long s folds to s, as the key matching of the program's JSON reader does.
  ASSERT_THAT(DecodeJson("{\"master\":{\"\xc5\xbflaves\":[\"k\"]}}", c), IsOk());
  EXPECT_EQ(c.Master.Slaves, (StringList{"k"}));
}

TEST(DecodeJsonTest, KeysApplyInOrderLaterWins) {
  Config c;
  // Keys that differ only in case are one key, and the last occurrence wins.
  ASSERT_THAT(DecodeJson(R"({"mode":"a","Mode":"b","mode":"c"})", c), IsOk());
  EXPECT_EQ(c.Mode, "c");
  ASSERT_THAT(DecodeJson(R"({"mode":"a","mode":"b","Mode":"c","mode":"d","MODE":"e"})", c), IsOk());
  EXPECT_EQ(c.Mode, "e");
}

TEST(DecodeJsonTest, InvalidUtf8InTextIsReplaced) {
  Config c;
  // An invalid byte in text becomes U+FFFD instead of refusing the file.
  ASSERT_THAT(DecodeJson("{\"mode\":\"a\xff\"}", c), IsOk());
  EXPECT_EQ(c.Mode, "a\uFFFD");
}

// Legal JSON that is merely unusual is read as the wire reader reads it; only a field that
// is read can refuse the text.
TEST(DecodeJsonTest, ToleratesWhatTheFormatAllows) {
  Config c = fixedDefaults();
  // Numbers out of range and a lone surrogate escape under keys nobody reads do not fail the
  // decode.
  ASSERT_THAT(DecodeJson(R"({"x":1e400,"y":[-1E+999],"z":"\ud800","mode":"slave"})", c), IsOk());
  EXPECT_EQ(c.Mode, "slave");
  ASSERT_THAT(DecodeJson(R"({"slave":{"id":"a\udc00b"}})", c), IsOk());
  // A lone surrogate escape in a field that is read becomes U+FFFD.
  EXPECT_EQ(c.Slave.ID, "a\uFFFDb");
}

struct BadCase {
  const char* name;
  const char* text;
  const char* message;
};

class DecodeErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeErrors, RefusesTheWholeText) {
  // Each case starts from the defaults; only the message is compared.
  Config c = fixedDefaults();
  Error err = DecodeJson(GetParam().text, c);
  EXPECT_EQ(err.message(), GetParam().message);
}

// Columns count from 1; any number with a fraction or exponent is refused even when whole, 1e400
// under an unread key passes while the read -2e999 fails, and the message uses the canonical key
// name rather than the text's spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeErrors,
    ::testing::Values(
        BadCase{"Empty", "", "unerwartetes Ende der JSON-Daten"},
        BadCase{"Blank", "  \n", "unerwartetes Ende der JSON-Daten"},
        BadCase{"Truncated", "{\"mode\":", "unerwartetes Ende der JSON-Daten"},
        BadCase{"Syntax", "{\n  \"mode\": x}", "ungültiges JSON in Zeile 2, Spalte 11"},
        BadCase{"Trailing", "{} x", "ungültiges JSON in Zeile 1, Spalte 4"},
        BadCase{"StringForNumber", R"({"intervalSeconds":"5"})",
                "falscher Typ für \"intervalSeconds\": erwartet ganze Zahl, gefunden Text"},
        BadCase{"Fraction", R"({"intervalSeconds":5.5})",
                "ungültige Zahl 5.5 für \"intervalSeconds\": ganze Zahl im 64-Bit-Bereich erwartet"},
        BadCase{"WholeFloat", R"({"missedBeats":3.0})",
                "ungültige Zahl 3.0 für \"missedBeats\": ganze Zahl im 64-Bit-Bereich erwartet"},
        BadCase{"Exponent", R"({"missedBeats":1e2})",
                "ungültige Zahl 1e2 für \"missedBeats\": ganze Zahl im 64-Bit-Bereich erwartet"},
        BadCase{"BeyondInt64", R"({"master":{"listenPort":9223372036854775808}})",
                "ungültige Zahl 9223372036854775808 für \"master.listenPort\": ganze Zahl im "
                "64-Bit-Bereich erwartet"},
        BadCase{"BeyondUint64", R"({"master":{"listenPort":-99999999999999999999}})",
                "ungültige Zahl -99999999999999999999 für \"master.listenPort\": ganze Zahl im "
                "64-Bit-Bereich erwartet"},
        BadCase{"BeyondDouble", R"({"x":1e400,"intervalSeconds":-2e999})",
                "ungültige Zahl -2e999 für \"intervalSeconds\": ganze Zahl im 64-Bit-Bereich "
                "erwartet"},
        BadCase{"NumberForBool", R"({"autoStart":1})",
                "falscher Typ für \"autoStart\": erwartet Wahrheitswert, gefunden Zahl"},
        BadCase{"ObjectForList", R"({"master":{"slaves":{}}})",
                "falscher Typ für \"master.slaves\": erwartet Liste von Texten, gefunden Objekt"},
        BadCase{"NumberInList", R"({"alerts":{"mailSettings":{"to":["a",1]}}})",
                "falscher Typ für \"alerts.mailSettings.to[1]\": erwartet Text, gefunden Zahl"},
        BadCase{"ListForObject", R"({"slave":[]})",
                "falscher Typ für \"slave\": erwartet Objekt, gefunden Liste"},
        BadCase{"TopLevelList", "[]", "falscher Typ: erwartet Objekt, gefunden Liste"},
        BadCase{"CaseInsensitiveWrongType", R"({"MissedBeats":true})",
                "falscher Typ für \"missedBeats\": erwartet ganze Zahl, gefunden Wahrheitswert"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeJsonTest, TopLevelNullKeepsEverything) {
  Config c = fixedDefaults();
  // A top-level null changes nothing.
  ASSERT_THAT(DecodeJson("null", c), IsOk());
  EXPECT_EQ(c, fixedDefaults());
}

TEST(DecodeJsonTest, TrailingDataAllowedForRequestBodies) {
  Config c;
  // Only the first value is read; the second object's mode and the garbage are ignored.
  EXPECT_THAT(DecodeJson(R"({"mode":"slave"} {"mode":"x"} garbage)", c, true), IsOk());
  EXPECT_EQ(c.Mode, "slave");
  EXPECT_THAT(DecodeJson(R"({"mode":"slave"} x)", c, false), Not(IsOk()));
}

TEST(DecodeJsonTest, DeepNestingIsRefused) {
  Config c;
  // Five thousand nested arrays are refused while five hundred pass, so the limit lies between
  // them.
  std::string deep = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_EQ(DecodeJson(deep, c).message(), "JSON ist zu tief verschachtelt");
  std::string ok = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_THAT(DecodeJson(ok, c), IsOk());
}

TEST(DecodeJsonTest, MailConfigAlone) {
  // A MailConfig decodes alone, including the password and the clearPassword switch.
  MailConfig m;
  ASSERT_TRUE(DecodeJson(R"({"host":"h","port":465,"password":"p","to":["a@b.de"],
      "implicitTLS":true,"clearPassword":true})",
                         m)
                  .ok());
  EXPECT_EQ(m.Host, "h");
  EXPECT_EQ(m.Port, 465);
  EXPECT_EQ(m.Password, "p");
  EXPECT_EQ(m.To, (StringList{"a@b.de"}));
  EXPECT_TRUE(m.ImplicitTLS);
  EXPECT_TRUE(m.ClearPassword);
  // With MailConfig as the root, the path in the message is the bare key.
  EXPECT_EQ(DecodeJson(R"({"port":"x"})", m).message(),
            "falscher Typ für \"port\": erwartet ganze Zahl, gefunden Text");
}

}  // namespace
}  // namespace orvitane::config
