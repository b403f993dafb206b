/*
 * Tests the configuration model: its defaults, how Normalize repairs a record, which rule Validate
 * reports first, and the small helpers for mail, disabled alerts, timing, audio files, slave
 * entries, host names and trimming. The two tables follow one pattern: each case copies Default(),
 * applies its edit lambda, then runs Normalize or Validate and checks the result, so only the
 * edited fields differ from a known-good record. Across both tables, Normalize resets values below
 * range to their defaults but keeps values above range, leaving them for Validate to reject.
 * Validate is expected to return only the first failing rule, with a fixed German message and no
 * wrapped cause.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/text.h"
#include "support/error_matchers.h"

namespace orvitane::config {
namespace {

using testsupport::IsOk;

using namespace std::chrono_literals;

// Pins every default. Lists have three states here: Slaves, DisabledAlerts and the mail recipients
// are present but empty, while DisabledSlaves stays absent, so the absent/empty distinction starts
// out visible in a fresh default.
TEST(DefaultTest, HoldsTheDefaults) {
  Config c = Default();
  EXPECT_EQ(c.Mode, "master");
  EXPECT_EQ(c.IntervalSeconds, 5);
  EXPECT_EQ(c.MissedBeats, 3);
  EXPECT_FALSE(c.AutoStart);
  EXPECT_EQ(c.Master.ListenPort, 7777);
  EXPECT_TRUE(c.Master.Slaves.empty());
  EXPECT_FALSE(c.Master.Slaves.absent());
  EXPECT_FALSE(c.Master.DisabledAlerts.absent());
  EXPECT_TRUE(c.Master.DisabledSlaves.absent());
  EXPECT_EQ(c.Slave.MasterHost, "");
  EXPECT_EQ(c.Slave.MasterPort, 7777);
  // The default ID depends on the machine running the test, so it is compared against Hostname()
  // rather than a literal.
  EXPECT_EQ(c.Slave.ID, Hostname());
  EXPECT_TRUE(c.Alerts.Audio);
  EXPECT_EQ(c.Alerts.AudioFile, "");
  EXPECT_FALSE(c.Alerts.Mail);
  EXPECT_TRUE(c.Alerts.NotifyRecovery);
  EXPECT_TRUE(c.Alerts.NotifyReboot);
  EXPECT_EQ(c.Alerts.RepeatMinutes, 10);
  EXPECT_EQ(c.Alerts.RecoverBeats, 1);
  EXPECT_EQ(c.Alerts.FlapLimit, 0);
  EXPECT_EQ(c.Alerts.FlapMinutes, 10);
  EXPECT_EQ(c.Alerts.MailSettings.Port, 587);
  EXPECT_FALSE(c.Alerts.MailSettings.To.absent());
  EXPECT_TRUE(c.Alerts.MailSettings.To.empty());
  EXPECT_FALSE(c.Alerts.MailSettings.ImplicitTLS);
  EXPECT_FALSE(c.Alerts.MailSettings.ClearPassword);
  // The defaults must pass every rule, which is what lets the Validate table break exactly one
  // field per case.
  EXPECT_THAT(c.Validate(), IsOk());
}

// A value-initialised Config is far from valid; Normalize must bring it back to a usable shape.
TEST(NormalizeTest, ZeroRecordBecomesUsable) {
  Config c;  // every number 0, every text empty, every list absent
  c.Normalize();
  EXPECT_EQ(c.Mode, "master");
  EXPECT_EQ(c.IntervalSeconds, 5);
  EXPECT_EQ(c.MissedBeats, 3);
  EXPECT_EQ(c.Master.ListenPort, 7777);
  EXPECT_EQ(c.Slave.MasterPort, 7777);
  EXPECT_EQ(c.Alerts.MailSettings.Port, 587);
  // RepeatMinutes 0 is left alone because 0 lies inside its accepted range of 0 to 10080, unlike
  // the interval or ports, where 0 is replaced by the default.
  EXPECT_EQ(c.Alerts.RepeatMinutes, 0);
  EXPECT_EQ(c.Alerts.RecoverBeats, 1);
  EXPECT_EQ(c.Alerts.FlapLimit, 0);
  EXPECT_EQ(c.Alerts.FlapMinutes, 10);
  // After Normalize, all four lists are present and empty, so the absent state seen in DefaultTest
  // does not survive normalisation.
  EXPECT_EQ(c.Master.Slaves, StringList::Empty());
  EXPECT_EQ(c.Master.DisabledAlerts, StringList::Empty());
  EXPECT_EQ(c.Master.DisabledSlaves, StringList::Empty());
  EXPECT_EQ(c.Alerts.MailSettings.To, StringList::Empty());
  EXPECT_EQ(c.Slave.ID, Hostname());
}

// One row of the Normalize table: name becomes the test-name suffix, edit damages a Default()
// copy, and check asserts on the normalised result.
struct NormalizeCase {
  const char* name;
  std::function<void(Config&)> edit;
  std::function<void(const Config&)> check;
};

class NormalizeTable : public ::testing::TestWithParam<NormalizeCase> {};

// Starting from Default() means a check only has to look at the fields its edit touched.
TEST_P(NormalizeTable, Normalizes) {
  Config c = Default();
  GetParam().edit(c);
  c.Normalize();
  GetParam().check(c);
}

// Mode is not trimmed or case-folded: only the exact "slave" survives, and anything else,
// including "Slave" and " slave", falls back to "master". Numbers below range get their default
// (interval -4 becomes 5), while numbers above range (interval 3601, port 70000) are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTable,
    ::testing::Values(
        NormalizeCase{"ModeCapitalised", [](Config& c) { c.Mode = "Slave"; },
                      [](const Config& c) { EXPECT_EQ(c.Mode, "master"); }},
        NormalizeCase{"ModeLeadingBlank", [](Config& c) { c.Mode = " slave"; },
                      [](const Config& c) { EXPECT_EQ(c.Mode, "master"); }},
        NormalizeCase{"ModeSlaveKept", [](Config& c) { c.Mode = "slave"; },
                      [](const Config& c) { EXPECT_EQ(c.Mode, "slave"); }},
        NormalizeCase{"IntervalAboveRangeKept", [](Config& c) { c.IntervalSeconds = 3601; },
                      [](const Config& c) { EXPECT_EQ(c.IntervalSeconds, 3601); }},
        NormalizeCase{"NegativeInterval", [](Config& c) { c.IntervalSeconds = -4; },
                      [](const Config& c) { EXPECT_EQ(c.IntervalSeconds, 5); }},
        NormalizeCase{"MissedBeatsZero", [](Config& c) { c.MissedBeats = 0; },
                      [](const Config& c) { EXPECT_EQ(c.MissedBeats, 3); }},
        NormalizeCase{"PortsNegative",
                      [](Config& c) {
                        // Negative and zero ports alike are treated as unset and replaced by the
                        // port defaults, 7777 or 587.
                        c.Master.ListenPort = -1;
                        c.Slave.MasterPort = 0;
                        c.Alerts.MailSettings.Port = -25;
                      },
                      [](const Config& c) {
                        EXPECT_EQ(c.Master.ListenPort, 7777);
                        EXPECT_EQ(c.Slave.MasterPort, 7777);
                        EXPECT_EQ(c.Alerts.MailSettings.Port, 587);
                      }},
        NormalizeCase{"PortsAboveRangeKept", [](Config& c) { c.Master.ListenPort = 70000; },
                      [](const Config& c) { EXPECT_EQ(c.Master.ListenPort, 70000); }},
        NormalizeCase{"RepeatNegative", [](Config& c) { c.Alerts.RepeatMinutes = -1; },
                      [](const Config& c) { EXPECT_EQ(c.Alerts.RepeatMinutes, 0); }},
        NormalizeCase{"FlapSettingsBelowRange",
                      [](Config& c) {
                        // RecoverBeats 0 becomes 1, FlapLimit -3 becomes 0, which is its lowest
                        // legal value, and FlapMinutes -10 becomes the default 10.
                        c.Alerts.RecoverBeats = 0;
                        c.Alerts.FlapLimit = -3;
                        c.Alerts.FlapMinutes = -10;
                      },
                      [](const Config& c) {
                        EXPECT_EQ(c.Alerts.RecoverBeats, 1);
                        EXPECT_EQ(c.Alerts.FlapLimit, 0);
                        EXPECT_EQ(c.Alerts.FlapMinutes, 10);
                      }},
        NormalizeCase{"FlapSettingsAboveRangeKept",
                      [](Config& c) {
                        c.Alerts.RecoverBeats = 101;
                        c.Alerts.FlapMinutes = 1441;
                      },
                      [](const Config& c) {
                        EXPECT_EQ(c.Alerts.RecoverBeats, 101);
                        EXPECT_EQ(c.Alerts.FlapMinutes, 1441);
                      }},
        NormalizeCase{"TextsTrimmedUnicode",
                      [](Config& c) {
                        // Trimming uses Unicode white space, not just ASCII: the no-break space
                        // and ideographic space around the ID and the em space before the host are
                        // removed too.
                        c.Slave.MasterHost = " \t10.0.0.1\n";
                        c.Slave.ID = "\u00a0pc-3\u3000";
                        c.Alerts.AudioFile = " /x/ton.wav ";
                        c.Alerts.MailSettings.Host = "\u2003smtp.example.org";
                        c.Alerts.MailSettings.Username = " user ";
                        c.Alerts.MailSettings.From = " a@b.de ";
                        c.Alerts.MailSettings.Password = " secret ";
                      },
                      [](const Config& c) {
                        EXPECT_EQ(c.Slave.MasterHost, "10.0.0.1");
                        EXPECT_EQ(c.Slave.ID, "pc-3");
                        EXPECT_EQ(c.Alerts.AudioFile, "/x/ton.wav");
                        EXPECT_EQ(c.Alerts.MailSettings.Host, "smtp.example.org");
                        EXPECT_EQ(c.Alerts.MailSettings.Username, "user");
                        EXPECT_EQ(c.Alerts.MailSettings.From, "a@b.de");
                        // The password is the one text that is not trimmed, so blanks that are
                        // part of it stay intact.
                        EXPECT_EQ(c.Alerts.MailSettings.Password, " secret ");
                      }},
        NormalizeCase{"ZeroWidthSpaceIsNotWhiteSpace",
                      [](Config& c) { c.Slave.MasterHost = "\u200bhost"; },
                      [](const Config& c) { EXPECT_EQ(c.Slave.MasterHost, "\u200bhost"); }},
        NormalizeCase{"SlaveListDeduplicated",
                      [](Config& c) { c.Master.Slaves = {" pc1 ", "pc1", "PC1", "", "10.0.0.5"}; },
                      [](const Config& c) {
                        // Entries are trimmed, empty ones dropped and exact duplicates removed,
                        // keeping the first position: " pc1 " becomes "pc1", the second "pc1" is
                        // dropped, "PC1" stays because matching is case-sensitive, and "" is
                        // dropped.
                        EXPECT_EQ(c.Master.Slaves, (StringList{"pc1", "PC1", "10.0.0.5"}));
                      }},
        NormalizeCase{"DisabledListsDeduplicated",
                      [](Config& c) {
                        c.Master.DisabledAlerts = {"a", " a", "b", "  "};
                        c.Master.DisabledSlaves = {"", " "};
                      },
                      [](const Config& c) {
                        // "  " trims to empty and is dropped, and " a" trims to a duplicate of
                        // "a".
                        EXPECT_EQ(c.Master.DisabledAlerts, (StringList{"a", "b"}));
                        // A list whose entries are all blank ends up present and empty, not
                        // absent.
                        EXPECT_EQ(c.Master.DisabledSlaves, StringList::Empty());
                      }},
        NormalizeCase{"RecipientsKeepDuplicates",
                      [](Config& c) { c.Alerts.MailSettings.To = {" a ", "a", ""}; },
                      [](const Config& c) {
                        // Recipients are trimmed and emptied entries dropped, but duplicates
                        // survive, unlike the slave lists.
                        EXPECT_EQ(c.Alerts.MailSettings.To, (StringList{"a", "a"}));
                      }},
        NormalizeCase{"EmptyIDBecomesHostname", [](Config& c) { c.Slave.ID = "   "; },
                      [](const Config& c) { EXPECT_EQ(c.Slave.ID, Hostname()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Normalizing a copy must leave the original's lists untouched, so the copied lists behave as
// independent values.
TEST(NormalizeTest, CopyIsIndependent) {
  Config a = Default();
  a.Master.Slaves = {" x ", "x"};
  Config b = a;
  b.Normalize();
  EXPECT_EQ(a.Master.Slaves, (StringList{" x ", "x"}));
  EXPECT_EQ(b.Master.Slaves, (StringList{"x"}));
}

// One row of the Validate table; message holds the exact expected text of the first failing rule.
struct ValidateCase {
  const char* name;
  std::function<void(Config&)> edit;
  const char* message;  // "" for no error
};

class ValidateTable : public ::testing::TestWithParam<ValidateCase> {};

// Each failing case breaks one rule, and cases that break several fields show which rule is
// checked first.
TEST_P(ValidateTable, GivesTheFirstFailingRule) {
  Config c = Default();
  GetParam().edit(c);
  Error err = c.Validate();
  EXPECT_EQ(err.message(), GetParam().message);
  // Validate errors carry no underlying cause.
  EXPECT_EQ(err.cause(), nullptr);
}

// Turns mail on with the smallest complete account, so each mail case can break a single field and
// hit a single rule.
void mailOn(Config& c) {
  c.Alerts.Mail = true;
  c.Alerts.MailSettings.Host = "smtp.example.org";
  c.Alerts.MailSettings.From = "Alarm <alarm@example.org>";
  c.Alerts.MailSettings.To = {"admin@example.org"};
}

// The rows show the rule order: mode, interval, missed beats, listen port, master port, slave
// lists, master host (slave mode only), repeat, recover beats, flap limit, flap minutes, audio
// file, then the mail rules, which run only while Mail is on. Quoted entries in messages are
// escaped, so a quote shows as \" and a newline as \n.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateTable,
    ::testing::Values(
        ValidateCase{"Defaults", [](Config&) {}, ""},
        ValidateCase{"ModeCapital", [](Config& c) { c.Mode = "Slave"; },
                     "ungültiger Modus (erwartet: master oder slave)"},
        ValidateCase{"ModeBlank", [](Config& c) { c.Mode = " slave"; },
                     "ungültiger Modus (erwartet: master oder slave)"},
        ValidateCase{"IntervalZero", [](Config& c) { c.IntervalSeconds = 0; },
                     "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen"},
        ValidateCase{"Interval3601", [](Config& c) { c.IntervalSeconds = 3601; },
                     "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen"},
        ValidateCase{"Interval3600", [](Config& c) { c.IntervalSeconds = 3600; }, ""},
        ValidateCase{"MissedBeats101", [](Config& c) { c.MissedBeats = 101; },
                     "verpasste Heartbeats müssen zwischen 1 und 100 liegen"},
        ValidateCase{"MissedBeatsZero", [](Config& c) { c.MissedBeats = 0; },
                     "verpasste Heartbeats müssen zwischen 1 und 100 liegen"},
        ValidateCase{"ListenPortNegative", [](Config& c) { c.Master.ListenPort = -1; },
                     "UDP-Port muss zwischen 1 und 65535 liegen"},
        ValidateCase{"ListenPortTooHighAsSlave",
                     [](Config& c) {
                       // The listen port is checked even in slave mode; MasterHost is filled so
                       // the port is the only fault.
                       c.Mode = "slave";
                       c.Slave.MasterHost = "m";
                       c.Master.ListenPort = 65536;
                     },
                     "UDP-Port muss zwischen 1 und 65535 liegen"},
        ValidateCase{"MasterPortZeroAsMaster", [](Config& c) { c.Slave.MasterPort = 0; },
                     "Master-Port muss zwischen 1 und 65535 liegen"},
        ValidateCase{"SlaveEntryWithBlank", [](Config& c) { c.Master.Slaves = {"pc1", "pc 1", "x y"}; },
                     "ungültiger Slave-Eintrag \"pc 1\" (IP oder Hostname erwartet)"},
        ValidateCase{"SlaveEntryEmpty", [](Config& c) { c.Master.Slaves = {""}; },
                     "ungültiger Slave-Eintrag \"\" (IP oder Hostname erwartet)"},
        ValidateCase{"SlaveEntryQuoted", [](Config& c) { c.Master.Slaves = {"a\"b\n"}; },
                     "ungültiger Slave-Eintrag \"a\\\"b\\n\" (IP oder Hostname erwartet)"},
        ValidateCase{"SlaveEntriesGood",
                     [](Config& c) { c.Master.Slaves = {"[fe80::1]", "host_name.local", "10.0.0.5"}; },
                     ""},
        ValidateCase{"DisabledAlertsBad", [](Config& c) { c.Master.DisabledAlerts = {"a/b"}; },
                     "ungültiger Slave-Eintrag \"a/b\" in den deaktivierten Alarmen"},
        ValidateCase{"DisabledSlavesBad", [](Config& c) { c.Master.DisabledSlaves = {"ok", "ü"}; },
                     "ungültiger Slave-Eintrag \"ü\" in den deaktivierten Slaves"},
        ValidateCase{"SlaveRulesBeforeMasterHost",
                     [](Config& c) {
                       // In slave mode with no master address, the disabled-slave entry still
                       // fails first, so the list rules run before the master-host rule; " x"
                       // fails because Validate does not trim.
                       c.Mode = "slave";
                       c.Master.DisabledSlaves = {" x"};
                     },
                     "ungültiger Slave-Eintrag \" x\" in den deaktivierten Slaves"},
        ValidateCase{"MasterHostMissingAsSlave", [](Config& c) { c.Mode = "slave"; },
                     "Master-Adresse fehlt"},
        ValidateCase{"MasterHostIgnoredAsMaster", [](Config& c) { c.Slave.MasterHost = "a b"; }, ""},
        ValidateCase{"MasterHostBad",
                     [](Config& c) {
                       // A trailing newline makes the address invalid, and the message shows it
                       // escaped.
                       c.Mode = "slave";
                       c.Slave.MasterHost = "master.local\n";
                     },
                     "ungültige Master-Adresse \"master.local\\n\""},
        ValidateCase{"MasterHostGood",
                     [](Config& c) {
                       c.Mode = "slave";
                       c.Slave.MasterHost = "192.168.1.10";
                     },
                     ""},
        ValidateCase{"RepeatNegative", [](Config& c) { c.Alerts.RepeatMinutes = -1; },
                     "Wiederholungsintervall muss zwischen 0 und 10080 Minuten liegen"},
        ValidateCase{"Repeat10081", [](Config& c) { c.Alerts.RepeatMinutes = 10081; },
                     "Wiederholungsintervall muss zwischen 0 und 10080 Minuten liegen"},
        ValidateCase{"RepeatZero", [](Config& c) { c.Alerts.RepeatMinutes = 0; }, ""},
        ValidateCase{"RecoverBeatsZero", [](Config& c) { c.Alerts.RecoverBeats = 0; },
                     "Heartbeats bis zur Rückkehr müssen zwischen 1 und 100 liegen"},
        ValidateCase{"RecoverBeats101", [](Config& c) { c.Alerts.RecoverBeats = 101; },
                     "Heartbeats bis zur Rückkehr müssen zwischen 1 und 100 liegen"},
        ValidateCase{"RecoverBeats100", [](Config& c) { c.Alerts.RecoverBeats = 100; }, ""},
        ValidateCase{"FlapLimitNegative", [](Config& c) { c.Alerts.FlapLimit = -1; },
                     "Flattergrenze muss zwischen 0 und 1000 Wechseln liegen"},
        ValidateCase{"FlapLimit1001", [](Config& c) { c.Alerts.FlapLimit = 1001; },
                     "Flattergrenze muss zwischen 0 und 1000 Wechseln liegen"},
        ValidateCase{"FlapLimit1000", [](Config& c) { c.Alerts.FlapLimit = 1000; }, ""},
        ValidateCase{"FlapMinutesZero", [](Config& c) { c.Alerts.FlapMinutes = 0; },
                     "Flatterzeitraum muss zwischen 1 und 1440 Minuten liegen"},
        ValidateCase{"FlapMinutes1441", [](Config& c) { c.Alerts.FlapMinutes = 1441; },
                     "Flatterzeitraum muss zwischen 1 und 1440 Minuten liegen"},
        ValidateCase{"FlapMinutes1", [](Config& c) { c.Alerts.FlapMinutes = 1; }, ""},
        ValidateCase{"AudioOgg", [](Config& c) { c.Alerts.AudioFile = "ton.ogg"; },
                     "Alarmton muss eine WAV- oder MP3-Datei sein"},
        ValidateCase{"AudioMissingWavPasses",
                     [](Config& c) { c.Alerts.AudioFile = "/nirgends/fehlt.wav"; }, ""},
        ValidateCase{"HalfMailAccountWithMailOff",
                     [](Config& c) { c.Alerts.MailSettings.Host = "smtp"; }, ""},
        ValidateCase{"MailNoHost",
                     [](Config& c) {
                       // Each mail row starts from the complete account and then removes or breaks
                       // one field.
                       mailOn(c);
                       c.Alerts.MailSettings.Host = "";
                     },
                     "SMTP-Server fehlt"},
        ValidateCase{"MailPortZero",
                     [](Config& c) {
                       mailOn(c);
                       c.Alerts.MailSettings.Port = 0;
                     },
                     "SMTP-Port muss zwischen 1 und 65535 liegen"},
        ValidateCase{"MailPort65536",
                     [](Config& c) {
                       mailOn(c);
                       c.Alerts.MailSettings.Port = 65536;
                     },
                     "SMTP-Port muss zwischen 1 und 65535 liegen"},
        ValidateCase{"MailFromMissingAt",
                     [](Config& c) {
                       mailOn(c);
                       c.Alerts.MailSettings.From = "alarm";
                     },
                     "ungültiger Absender: fehlendes @ in der Adresse"},
        ValidateCase{"MailFromEmpty",
                     [](Config& c) {
                       mailOn(c);
                       c.Alerts.MailSettings.From = "";
                     },
                     "ungültiger Absender: keine Adresse angegeben"},
        ValidateCase{"MailNoRecipients",
                     [](Config& c) {
                       mailOn(c);
                       // An absent recipient list fails the same rule as an empty one.
                       c.Alerts.MailSettings.To = StringList();
                     },
                     "mindestens ein E-Mail-Empfänger ist erforderlich"},
        ValidateCase{"MailSecondRecipientHasTwoAddresses",
                     [](Config& c) {
                       mailOn(c);
                       // Recipients are checked in order: the first is fine, the second holds two
                       // addresses and is reported, and "bad" is never reached.
                       c.Alerts.MailSettings.To = {"a@b.de", "x@y.de, z@y.de", "bad"};
                     },
                     "ungültiger Empfänger \"x@y.de, z@y.de\": nur eine einzelne Adresse erlaubt"},
        ValidateCase{"MailGood", [](Config& c) { mailOn(c); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Configured only tests that the required fields are filled; From is not parsed, so "not an
// address" still counts. Each later step clears one field to show that it alone makes the result
// false.
TEST(MailConfigTest, ConfiguredChecksPresenceOnly) {
  MailConfig m;
  m.Host = "smtp";
  m.Port = 25;
  m.From = "not an address";
  m.To = {"x"};
  EXPECT_TRUE(m.Configured());
  m.Port = 0;
  EXPECT_FALSE(m.Configured());
  m.Port = 25;
  m.To = StringList::Empty();
  EXPECT_FALSE(m.Configured());
  m.To = {"x"};
  m.From = "";
  EXPECT_FALSE(m.Configured());
  m.From = "a";
  m.Host = "";
  EXPECT_FALSE(m.Configured());
}

// Matching is exact: no trimming or case folding, so "PC1" and " pc1" still have alerts, and a
// fresh MasterConfig disables nothing.
TEST(MasterConfigTest, AlertsEnabled) {
  MasterConfig m;
  EXPECT_TRUE(m.AlertsEnabled("pc1"));
  m.DisabledAlerts = {"pc1", "10.0.0.2"};
  EXPECT_FALSE(m.AlertsEnabled("pc1"));
  EXPECT_FALSE(m.AlertsEnabled("10.0.0.2"));
  EXPECT_TRUE(m.AlertsEnabled("PC1"));
  EXPECT_TRUE(m.AlertsEnabled(" pc1"));
  EXPECT_TRUE(m.AlertsEnabled(""));
}

// Disabling appends the name, enabling removes it, and enabling a name that is not listed changes
// nothing.
TEST(MasterConfigTest, SetAlerts) {
  MasterConfig m;
  m.DisabledAlerts = {"a", "b"};
  m.SetAlerts("c", false);
  EXPECT_EQ(m.DisabledAlerts.items(), (std::vector<std::string>{"a", "b", "c"}));
  m.SetAlerts("a", true);
  EXPECT_EQ(m.DisabledAlerts.items(), (std::vector<std::string>{"b", "c"}));
  m.SetAlerts("b", false);  // already off: moves to the end, once
  EXPECT_EQ(m.DisabledAlerts.items(), (std::vector<std::string>{"c", "b"}));
  m.SetAlerts("x", true);
  EXPECT_EQ(m.DisabledAlerts.items(), (std::vector<std::string>{"c", "b"}));
}

// MergePassword combines the submitted password with the stored one: an empty submission keeps the
// stored "alt", a non-empty one replaces it, and ClearPassword empties it regardless of what was
// submitted.
TEST(MailConfigTest, MergePassword) {
  struct Case {
    const char* name;
    std::string given;
    bool clear;
    std::string want;
  } cases[] = {
      {"empty keeps the stored one", "", false, "alt"},
      {"a new one replaces it", "neu", false, "neu"},
      {"clearing wins over a new one", "neu", true, ""},
      {"clearing an empty one", "", true, ""},
  };
  // Each case uses a fresh MailConfig, so one case's flag cannot leak into the next.
  for (const Case& c : cases) {
    MailConfig m;
    m.Password = c.given;
    m.ClearPassword = c.clear;
    m.MergePassword("alt");
    EXPECT_EQ(m.Password, c.want) << c.name;
    // The clear flag is consumed by the merge and always reset afterwards.
    EXPECT_FALSE(m.ClearPassword) << c.name;
  }
}

// Timeout is the interval multiplied by the missed beats: the defaults 5 s × 3 give 15 s, and 60 s
// × 3 give 180 s, which is 3 min.
TEST(ConfigTest, IntervalAndTimeout) {
  Config c = Default();
  EXPECT_EQ(c.Interval(), 5s);
  EXPECT_EQ(c.Timeout(), 15s);
  c.IntervalSeconds = 60;
  c.MissedBeats = 3;
  EXPECT_EQ(c.Timeout(), 3min);
  // Values far out of range saturate instead of overflowing.
  c.IntervalSeconds = INT64_MAX / 2;
  // INT64_MAX / 2 seconds is far beyond what a nanosecond count can hold, so the result is clamped
  // to the largest duration.
  EXPECT_EQ(c.Interval(), std::chrono::nanoseconds::max());
  c.IntervalSeconds = -(INT64_MAX / 2);
  // The negative interval times the beat count clamps at the other end, to the smallest duration.
  EXPECT_EQ(c.Timeout(), std::chrono::nanoseconds::min());
}

// The extension test ignores case and only looks at the last path component, with either slash as
// a separator: ".wav" alone qualifies, and "a.b.mp3" uses the final dot.
TEST(AudioFileTest, Extensions) {
  for (const char* ok : {"Alarm.WAV", "C:\\Töne\\x.Mp3", "/a/b/fehlt.wav", ".wav", "a.b.mp3"}) {
    EXPECT_TRUE(IsSupportedAudioFile(ok)) << ok;
  }
  // "wav" lacks the dot, ".wave" and ".bak" are other extensions, and in "ordner.wav\\alarm" the
  // .wav belongs to a directory, not to the file.
  for (const char* bad :
       {"alarm", "alarm.wave", "alarm.mp3.bak", "ordner.wav\\alarm", "ordner.wav/alarm", "", "wav"}) {
    EXPECT_FALSE(IsSupportedAudioFile(bad)) << bad;
  }
}

// Accepted entries cover host names, IPv4 and IPv6 with or without brackets; "][" passing shows
// the brackets are not checked for pairing. Blanks, control characters, non-ASCII letters and
// characters such as / , % @ are rejected.
TEST(SlaveEntryTest, Pattern) {
  for (const char* ok : {"pc1", "10.0.0.5", "[fe80::1]", "fe80::1", "host_name.local", "a-b", "]["}) {
    EXPECT_TRUE(ValidSlaveEntry(ok)) << ok;
  }
  for (const char* bad : {"", "pc 1", "pc1\n", "ü", "a/b", "a,b", "a\tb", "%", "a@b"}) {
    EXPECT_FALSE(ValidSlaveEntry(bad)) << bad;
  }
}

// HostnameFrom takes the query result, which is either an error or a name; an error or an empty
// name gives "slave-1", and any other name is returned exactly as given, without trimming or
// lowercasing.
TEST(HostnameTest, FallsBackWhenTheQueryFails) {
  EXPECT_EQ(HostnameFrom(Error("no name")), "slave-1");
  EXPECT_EQ(HostnameFrom(std::string()), "slave-1");
  EXPECT_EQ(HostnameFrom(std::string(" Box.Local ")), " Box.Local ");
  EXPECT_FALSE(Hostname().empty());
}

// TrimSpace removes the ASCII blanks as well as Unicode white space such as NEL, the line and
// paragraph separators, the narrow no-break space and the medium mathematical space, while keeping
// inner blanks.
TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \t\r\n\v\f"), "");
  EXPECT_EQ(TrimSpace("\u0085a b\u2028\u2029\u202f\u205f"), "a b");
  // U+FEFF is not white space, so a leading byte-order mark stays.
  EXPECT_EQ(TrimSpace("\ufeffa"), "\ufeffa");
  // An invalid UTF-8 byte is kept as it is, and trimming still removes the blank that follows it.
  EXPECT_EQ(TrimSpace("a\xff "), "a\xff");
}

}  // namespace
}  // namespace orvitane::config
