/*
 * Tests Manager, which turns Offline, Online, Reboot and Flapping events into sounds, mails and
 * pushes, throttles them per target and per kind, logs the outcome and counts it. A Fakes object
 * stands in for every output, both clocks and the log, recording each call under one mutex because
 * the manager calls them from its own threads; Advance and AdvanceWall move the monotonic and wall
 * clocks by hand. Tests call Update with a configuration first, then fire events and call WaitIdle
 * before reading the records, since deliveries run on other threads. Later tests check push
 * contents, thread use under load, and that destroying the manager waits for its work.
 */
#include "alert/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/format.h"
#include "support/error_matchers.h"
#include "support/proc_status.h"

namespace orvitane::alert {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Start value of the fake wall clock in milliseconds; bodies and push times are checked against
// FormatLocalDate of this value plus the AdvanceWall steps.
constexpr int64_t kWallMillis = 1'700'000'000'000;

// One recorded mail; of the account only the host is kept.
struct Mail {
  std::string host;
  std::string subject;
  std::string body;
};

// One recorded push; attempts copies PushLimits.attempts, 3 for events and 1 for TestPush in the
// tests below.
struct Push {
  std::string url;
  std::string format;
  PushMessage msg;
  int attempts;
};

// Defaulted equality lets gmock compare whole log lines; PrintTo below shows level name and quoted
// text in failure output.
struct LogLine {
  Level level;
  std::string msg;
  bool operator==(const LogLine&) const = default;
};

void PrintTo(const LogLine& l, std::ostream* os) {
  *os << LevelName(l.level) << " " << ::testing::PrintToString(l.msg);
}

// Fake sound, mail, clocks and log; every record is safe to touch from the manager's threads.
class Fakes {
 public:
  // Outputs takes four callables in this order: alarm sound, test sound, mail and push. The alarm
  // sound is recorded as "alarm:" plus the file and the test sound as "test:" plus the file, so a
  // test can tell which one played and with which file, even an empty one.
  Outputs MakeOutputs() {
    return Outputs{
        [this](const std::string& file) { return play("alarm:" + file, alarmErr_); },
        [this](const std::string& file) { return play("test:" + file, testErr_); },
        [this](const config::MailConfig& cfg, const std::string& subject, const std::string& body) {
          std::lock_guard<std::mutex> lock(mu_);
          mails_.push_back(Mail{cfg.Host, subject, body});
          return mailErr_;
        },
        [this](const config::PushTarget& t, const PushMessage& msg, const PushLimits& limits) {
          std::lock_guard<std::mutex> lock(mu_);
          pushes_.push_back(Push{t.Url, t.Format, msg, limits.attempts});
          // A target whose URL names "kaputt" fails.
          return t.Url.find("kaputt") != std::string::npos ? pushErr_ : Error();
        }};
  }
  Clocks MakeClocks() {
    return Clocks{[this] {
                    std::lock_guard<std::mutex> lock(mu_);
                    return now_;
                  },
                  [this] {
                    std::lock_guard<std::mutex> lock(mu_);
                    return wall_;
                  }};
  }
  LogFunc MakeLog() {
    return [this](Level level, std::string msg) {
      std::lock_guard<std::mutex> lock(mu_);
      logs_.push_back(LogLine{level, std::move(msg)});
    };
  }

  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }
  void AdvanceWall(int64_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    wall_ += ms;
  }
  // Each preset failure is returned by every later call of that output until set again.
  void FailAlarm(Error e) { set(alarmErr_, std::move(e)); }
  void FailTest(Error e) { set(testErr_, std::move(e)); }
  void FailMail(Error e) { set(mailErr_, std::move(e)); }
  void FailPushes(Error e) { set(pushErr_, std::move(e)); }

  std::vector<std::string> Sounds() {
    std::lock_guard<std::mutex> lock(mu_);
    return sounds_;
  }
  std::vector<Mail> Mails() {
    std::lock_guard<std::mutex> lock(mu_);
    return mails_;
  }
  std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    for (const Mail& m : Mails()) out.push_back(m.subject);
    return out;
  }
  std::vector<LogLine> Logs() {
    std::lock_guard<std::mutex> lock(mu_);
    return logs_;
  }
  std::vector<Push> Pushes() {
    std::lock_guard<std::mutex> lock(mu_);
    return pushes_;
  }
  // The pushes as "url|subject", in the order they were sent.
  std::vector<std::string> PushLines() {
    std::vector<std::string> out;
    for (const Push& p : Pushes()) out.push_back(p.url + "|" + p.msg.subject);
    return out;
  }

 private:
  // Records the sound and returns the preset error under one lock, so the record is complete by
  // the time the manager sees the result.
  Error play(std::string what, const Error& err) {
    std::lock_guard<std::mutex> lock(mu_);
    sounds_.push_back(std::move(what));
    return err;
  }
  void set(Error& slot, Error e) {
    std::lock_guard<std::mutex> lock(mu_);
    slot = std::move(e);
  }

  std::mutex mu_;
  // Starts a day past the clock's zero point, so the first event lies well clear of it.
  MonoTime now_ = MonoTime{} + 24h;
  int64_t wall_ = kWallMillis;
  // Default-constructed errors mean success until a Fail call sets one.
  Error alarmErr_, testErr_, mailErr_, pushErr_;
  std::vector<std::string> sounds_;
  std::vector<Mail> mails_;
  std::vector<Push> pushes_;
  std::vector<LogLine> logs_;
};

// Port 587 keeps the account complete; the switches test shows that port 0 counts as incomplete.
config::MailConfig Account() {
  config::MailConfig m;
  m.Host = "127.0.0.1";
  m.Port = 587;
  m.From = "Orvitane <alarm@example.org>";
  m.To = config::StringList{"Admin <admin@example.org>", "ops@example.org"};
  return m;
}
// The recipient list as log lines render it: in brackets, separated by spaces, display names kept.
constexpr const char* kTo = "[Admin <admin@example.org> ops@example.org]";

// repeatMinutes 0 and 1 both give the offline mail a one-minute spacing and 10 gives ten minutes,
// as the spacing test shows.
config::AlertsConfig AllOn(int64_t repeatMinutes = 0) {
  config::AlertsConfig a;
  a.Audio = true;
  a.AudioFile = "/srv/alarm.wav";
  a.Mail = true;
  a.NotifyRecovery = true;
  a.NotifyReboot = true;
  a.RepeatMinutes = repeatMinutes;
  a.MailSettings = Account();
  return a;
}

// Two distinct targets, each with its own sound window and mail keys.
const std::string kTarget = "pc-1 (192.168.1.20)";
const std::string kOther = "pc-2 (192.168.1.21)";

// Members are destroyed in reverse order, so m goes before f and no callback outlives the fakes.
class ManagerTest : public ::testing::Test {
 protected:
  // Waits for any delivery still running before the members are destroyed.
  ~ManagerTest() override { m.WaitIdle(); }

  // Each event waits for its threads, so the fakes' records are complete and in order.
  void Offline(const std::string& target = kTarget) {
    m.Offline("Master", target, "Keine Heartbeats seit 15s.");
    m.WaitIdle();
  }
  void Online(const std::string& target = kTarget) {
    m.Online("Master", target, "Heartbeats kommen wieder an.");
    m.WaitIdle();
  }
  void Reboot(const std::string& target = kTarget) {
    m.Reboot("Master", target, "Neue Startzeit gemeldet.");
    m.WaitIdle();
  }

  Fakes f;
  Manager m{f.MakeLog(), f.MakeOutputs(), f.MakeClocks()};
};

TEST_F(ManagerTest, NothingBeforeTheFirstUpdate) {
  Offline();
  Online();
  Reboot();
  EXPECT_THAT(f.Sounds(), IsEmpty());
  EXPECT_THAT(f.Mails(), IsEmpty());
  EXPECT_THAT(f.Logs(), IsEmpty());

  // The events above were dropped without sound, mail or log line, and left no throttling entry
  // behind, since this first Offline after Update still sounds and mails.
  m.Update(AllOn());
  Offline();
  EXPECT_THAT(f.Sounds(), ElementsAre("alarm:/srv/alarm.wav"));
  EXPECT_EQ(f.Mails().size(), 1u);
}

TEST_F(ManagerTest, OfflineSoundWindowAndMailSpacing) {
  // Sound window 5 s per target, mail spacing 1 min with repeat 0; the steps below put events at
  // 0, 4.999, 5, 30 and 61 s.
  m.Update(AllOn(0));
  Offline();
  EXPECT_THAT(f.Sounds(), ElementsAre("alarm:/srv/alarm.wav"));
  EXPECT_THAT(f.Subjects(), ElementsAre("Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"));
  EXPECT_THAT(f.Logs(), ElementsAre(LogLine{Level::Success,
                                            std::string("Alarm-E-Mail an ") + kTo + " gesendet"}));

  f.Advance(4999ms);  // inside the 5 s window: no sound; inside the mail spacing: no mail
  Offline();
  EXPECT_EQ(f.Sounds().size(), 1u);
  f.Advance(1ms);  // exactly 5 s after the alarm
  Offline();
  EXPECT_EQ(f.Sounds().size(), 2u);
  f.Advance(25s);  // 30 s after the first: the alarm again, still no mail
  Offline();
  EXPECT_EQ(f.Sounds().size(), 3u);
  EXPECT_EQ(f.Mails().size(), 1u);
  f.Advance(31s);  // 61 s after the first
  Offline();
  EXPECT_EQ(f.Sounds().size(), 4u);
  EXPECT_EQ(f.Mails().size(), 2u);
}

TEST_F(ManagerTest, SoundWindowIsPerTargetAndSharedByTheKinds) {
  m.Update(AllOn());
  Offline(kTarget);
  Online(kTarget);  // within 5 s of the alarm: no recovery tone
  Online(kOther);   // another peer: plays
  Reboot(kTarget);  // still within the window
  // The alarm played, then the other peer's recovery tone; the recovery and reboot for kTarget
  // fell inside its window although they are other kinds.
  EXPECT_THAT(f.Sounds(), ElementsAre("alarm:/srv/alarm.wav", "test:"));
  f.Advance(5s);
  Online(kTarget);  // the recovery tone never uses the custom file
  f.Advance(5s);
  Reboot(kTarget);  // the reboot signal plays the custom file once
  EXPECT_THAT(f.Sounds(),
              ElementsAre("alarm:/srv/alarm.wav", "test:", "test:", "test:/srv/alarm.wav"));
}

TEST_F(ManagerTest, EventKindsHaveSeparateMailKeys) {
  m.Update(AllOn());
  Offline();
  Online();
  Reboot();
  // Flapping also takes peer facts, empty here.
  m.Flapping("Master", kTarget, "Mehr als 4 Wechsel in 10 min.", PeerFacts{});
  m.WaitIdle();
  EXPECT_THAT(f.Subjects(), ElementsAre("Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar",
                                        "Heartbeat wiederhergestellt: pc-1 (192.168.1.20)",
                                        "Neustart erkannt: pc-1 (192.168.1.20)",
                                        "Heartbeat-Alarm: pc-1 (192.168.1.20) flattert"));
  EXPECT_THAT(
      f.Logs(),
      ElementsAre(
          LogLine{Level::Success, std::string("Alarm-E-Mail an ") + kTo + " gesendet"},
          LogLine{Level::Success,
                  std::string("Info-E-Mail (Wiederherstellung) an ") + kTo + " gesendet"},
          LogLine{Level::Success, std::string("Info-E-Mail (Neustart) an ") + kTo + " gesendet"},
          LogLine{Level::Success, std::string("Alarm-E-Mail (Flattern) an ") + kTo + " gesendet"}));
  // Each Flapping event is also counted.
  EXPECT_EQ(m.Counted().Flapping, 1u);
}

TEST_F(ManagerTest, NotifyRecoveryOffStillPlaysTheTone) {
  config::AlertsConfig cfg = AllOn();
  cfg.NotifyRecovery = false;
  m.Update(cfg);
  Online();
  // The recovery tone is the test sound with no file.
  EXPECT_THAT(f.Sounds(), ElementsAre("test:"));
  EXPECT_THAT(f.Mails(), IsEmpty());
}

TEST_F(ManagerTest, NotifyRebootOffSilencesReboots) {
  config::AlertsConfig cfg = AllOn();
  cfg.NotifyReboot = false;
  m.Update(cfg);
  Reboot();
  // With NotifyReboot off a reboot neither sounds, mails nor logs.
  EXPECT_THAT(f.Sounds(), IsEmpty());
  EXPECT_THAT(f.Mails(), IsEmpty());
  EXPECT_THAT(f.Logs(), IsEmpty());
}

TEST(ManagerSwitches, SwitchesAndIncompleteAccount) {
  struct Case {
    const char* name;
    void (*edit)(config::AlertsConfig&);
    bool sound;
    bool mail;
  } cases[] = {
      {"audio off", [](config::AlertsConfig& c) { c.Audio = false; }, false, true},
      {"mail off", [](config::AlertsConfig& c) { c.Mail = false; }, true, false},
      {"no recipients",
       [](config::AlertsConfig& c) { c.MailSettings.To = config::StringList::Empty(); }, true,
       false},
      {"port 0", [](config::AlertsConfig& c) { c.MailSettings.Port = 0; }, true, false},
      {"no host", [](config::AlertsConfig& c) { c.MailSettings.Host.clear(); }, true, false},
      {"no sender", [](config::AlertsConfig& c) { c.MailSettings.From.clear(); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    Manager m(f.MakeLog(), f.MakeOutputs(), f.MakeClocks());
    config::AlertsConfig cfg = AllOn();
    c.edit(cfg);
    m.Update(cfg);
    // Nine distinct targets, a to c for offline, with x for recovery and y for reboot, so nothing
    // is throttled and each event yields one sound and, with a complete account, one mail.
    for (std::string target : {"a", "b", "c"}) {
      m.Offline("Master", target, "d");
      m.Online("Master", target + "x", "d");
      m.Reboot("Master", target + "y", "d");
    }
    m.WaitIdle();
    // Nine sounds are three alarms, three recovery tones and three reboot signals; an incomplete
    // account silences only the mail.
    EXPECT_EQ(f.Sounds().size(), c.sound ? 9u : 0u);
    EXPECT_EQ(f.Mails().size(), c.mail ? 9u : 0u);
    EXPECT_EQ(f.Logs().size(), c.mail ? 9u : 0u);  // an event without mail writes no line
  }
}

TEST_F(ManagerTest, OfflineMailBody) {
  m.Update(AllOn());
  m.Offline("Slave", "Master 10.0.0.1:7777", "Keine Bestätigung seit 15s.");
  m.WaitIdle();
  ASSERT_EQ(f.Mails().size(), 1u);
  Mail mail = f.Mails()[0];
  EXPECT_EQ(mail.host, "127.0.0.1");
  EXPECT_EQ(mail.subject, "Heartbeat-Alarm: Master 10.0.0.1:7777 nicht erreichbar");
  // Labels are padded so each value starts in the thirteenth column; the time is the fake wall
  // clock, formatted locally.
  EXPECT_EQ(mail.body,
            "Heartbeat-Alarm\n"
            "\n"
            "Rolle:      Slave\n"
            "Ziel:       Master 10.0.0.1:7777\n"
            "Zeitpunkt:  " +
                FormatLocalDate(kWallMillis) +
                "\n"
                "Status:     Das Ziel sendet keine Heartbeats mehr.\n"
                "Details:    Keine Bestätigung seit 15s.\n"
                "\n"
                "Diese Nachricht wurde automatisch vom Orvitane erzeugt.\n");
}

TEST(ManagerMail, BodyOfEachKind) {
  // BuildMailBody lays out every kind the same way: title, role, target, time, status and details,
  // then a closing line.
  EXPECT_EQ(BuildMailBody("Neustart erkannt", "Das Ziel wurde neu gestartet.", "Master", "pc-1",
                          "Neue Startzeit.", kWallMillis),
            "Neustart erkannt\n\nRolle:      Master\nZiel:       pc-1\nZeitpunkt:  " +
                FormatLocalDate(kWallMillis) +
                "\nStatus:     Das Ziel wurde neu gestartet.\nDetails:    Neue Startzeit.\n\n"
                "Diese Nachricht wurde automatisch vom Orvitane erzeugt.\n");

  Fakes f;
  Manager m(f.MakeLog(), f.MakeOutputs(), f.MakeClocks());
  m.Update(AllOn());
  m.Online("Master", "pc-1", "Wieder da.");
  m.WaitIdle();
  ASSERT_EQ(f.Mails().size(), 1u);
  // The recovery mail uses the same builder with its own title and status.
  EXPECT_EQ(f.Mails()[0].body,
            BuildMailBody("Heartbeat wiederhergestellt", "Das Ziel sendet wieder Heartbeats.",
                          "Master", "pc-1", "Wieder da.", kWallMillis));
}

// Peer ids and details come from the network; in a mail they read as on the console.
TEST(ManagerMail, NetworkTextIsShownNotSent) {
  struct Case {
    const char* name;
    std::string target, detail;
    std::string shownTarget, shownDetail;
  } cases[] = {
      {"lone CR, dot and a command",
       "pc\r.\r\nRCPT TO:<evil@example.org>", "ok",
       "pc\\x0d.\\x0d\\x0aRCPT TO:<evil@example.org>", "ok"},
      {"NUL bytes", std::string("pc\0-1", 5), std::string("a\0b", 3), "pc\\x00-1", "a\\x00b"},
      {"bare LF and a dot line", "pc-1", "Zeile\n.\nBcc: x@example.org",
       "pc-1", "Zeile\\x0a.\\x0aBcc: x@example.org"},
      {"terminal and C1 controls, invalid UTF-8", "pc\x1b[2J\xc2\x9b\xff", "\t",
       "pc\\x1b[2J\\u009b\\xff", "\\x09"},
      {"ordinary text unchanged", "Büro-PC – 東京 (192.168.1.20)", "Keine Heartbeats seit 15s.",
       "Büro-PC – 東京 (192.168.1.20)", "Keine Heartbeats seit 15s."},
  };
  // Each case on a new manager, so a previous case's offline spacing cannot hold back this mail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    Manager m(f.MakeLog(), f.MakeOutputs(), f.MakeClocks());
    m.Update(AllOn());
    m.Offline("Master", c.target, c.detail);
    m.WaitIdle();
    ASSERT_EQ(f.Mails().size(), 1u);
    Mail mail = f.Mails()[0];
    EXPECT_EQ(mail.subject, "Heartbeat-Alarm: " + c.shownTarget + " nicht erreichbar");
    EXPECT_EQ(mail.body, BuildMailBody("Heartbeat-Alarm", "Das Ziel sendet keine Heartbeats mehr.",
                                       "Master", c.shownTarget, c.shownDetail, kWallMillis));
  }
}

TEST_F(ManagerTest, FailuresAreLoggedAndThrottledAllTheSame) {
  m.Update(AllOn());
  f.FailMail(Error("SMTP-Verbindung zu 127.0.0.1:587: connection refused"));
  f.FailAlarm(Error("kein Gerät"));
  f.FailTest(Error("Audiodatei nicht lesbar: weg"));
  Offline();
  f.Advance(30s);
  Offline();       // the failed attempt counts: no second mail within the spacing
  Online(kOther);  // recovery tone failure is silent; the recovery mail failure is not
  Reboot("pc-3");
  // Three mails: the first alarm, the recovery for kOther and the reboot of pc-3; the alarm at 30
  // s was held back by the spacing the failed mail began. Of the six log lines, two are alarm
  // sound failures, at 0 and 30 s, since 30 s is past the sound window; the reboot signal failure
  // comes from the test sound; alarm mail failures carry the alarm prefix, the others a plain one.
  EXPECT_EQ(f.Mails().size(), 3u);
  // Sound and mail run side by side, so their lines may come in either order.
  EXPECT_THAT(
      f.Logs(),
      UnorderedElementsAre(
          LogLine{Level::Error, "Akustischer Alarm fehlgeschlagen: kein Gerät"},
          LogLine{Level::Error, std::string("Alarm-E-Mail an ") + kTo +
                                    " fehlgeschlagen: SMTP-Verbindung zu 127.0.0.1:587: "
                                    "connection refused"},
          LogLine{Level::Error, "Akustischer Alarm fehlgeschlagen: kein Gerät"},
          LogLine{Level::Error, std::string("E-Mail an ") + kTo +
                                    " fehlgeschlagen: SMTP-Verbindung zu 127.0.0.1:587: "
                                    "connection refused"},
          LogLine{Level::Error, "Neustart-Signalton fehlgeschlagen: Audiodatei nicht lesbar: weg"},
          LogLine{Level::Error, std::string("E-Mail an ") + kTo +
                                    " fehlgeschlagen: SMTP-Verbindung zu 127.0.0.1:587: "
                                    "connection refused"}));
}

TEST_F(ManagerTest, UpdateKeepsTheThrottlingTables) {
  m.Update(AllOn());
  Offline();
  f.Advance(2s);
  // Repeat 10 sets the offline spacing to ten minutes, and the cleared audio file is played as
  // "alarm:" with no name.
  config::AlertsConfig cfg = AllOn(10);
  cfg.AudioFile.clear();
  m.Update(cfg);
  Offline();  // within the window and the spacing of the earlier alarm
  f.Advance(3s);
  Offline();  // the new settings apply; the mail spacing still counts from the first mail
  // The second sound, at 5 s, uses the new empty file; the mail spacing counted from 0 s still
  // blocks the mail.
  EXPECT_THAT(f.Sounds(), ElementsAre("alarm:/srv/alarm.wav", "alarm:"));
  EXPECT_EQ(f.Mails().size(), 1u);
}

TEST_F(ManagerTest, TestAudio) {
  // No Update and Audio off do not matter; no throttling.
  config::AlertsConfig cfg = AllOn();
  cfg.Audio = false;
  m.Update(cfg);
  EXPECT_THAT(m.TestAudio("/srv/ton.mp3"), IsOk());
  EXPECT_THAT(m.TestAudio(""), IsOk());
  // The same empty test twice: neither call is throttled.
  EXPECT_THAT(m.TestAudio(""), IsOk());
  f.FailTest(Error("Audiodatei nicht lesbar: weg"));
  Error err = m.TestAudio("/srv/weg.wav");
  // The returned error carries the output's message; only the log line adds its own prefix.
  EXPECT_THAT(err, HasMessage("Audiodatei nicht lesbar: weg"));
  EXPECT_THAT(f.Sounds(), ElementsAre("test:/srv/ton.mp3", "test:", "test:", "test:/srv/weg.wav"));
  EXPECT_THAT(f.Logs(),
              ElementsAre(LogLine{Level::Info, "Audio-Test mit eigener Datei ausgeführt"},
                          LogLine{Level::Info, "Audio-Test ausgeführt"},
                          LogLine{Level::Info, "Audio-Test ausgeführt"},
                          LogLine{Level::Error,
                                  "Audio-Test fehlgeschlagen: Audiodatei nicht lesbar: weg"}));
}

TEST_F(ManagerTest, TestMail) {
  // Works before any Update, that is with Mail off.
  config::MailConfig incomplete = Account();
  incomplete.To = config::StringList::Empty();
  // An incomplete account fails validation before the mail output is called and writes no log
  // line.
  Error err = m.TestMail(incomplete);
  EXPECT_EQ(err.message(),
            "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)");
  EXPECT_THAT(f.Mails(), IsEmpty());
  EXPECT_THAT(f.Logs(), IsEmpty());

  EXPECT_THAT(m.TestMail(Account()), IsOk());
  EXPECT_THAT(m.TestMail(Account()), IsOk());  // no throttling
  ASSERT_EQ(f.Mails().size(), 2u);
  EXPECT_EQ(f.Mails()[0].subject, "Orvitane \xe2\x80\x93 Testnachricht");
  EXPECT_EQ(f.Mails()[0].body,
            "Dies ist eine Testnachricht des Orvitanes.\n\nWenn Sie diese E-Mail lesen, "
            "funktioniert der SMTP-Versand.\nZeitpunkt: " +
                FormatLocalDate(kWallMillis) + "\n");

  f.FailMail(Error("SMTP-Anmeldung: 535 abgelehnt"));
  err = m.TestMail(Account());
  EXPECT_THAT(err, HasMessage("SMTP-Anmeldung: 535 abgelehnt"));
  const LogLine ok{Level::Success, std::string("Test-E-Mail erfolgreich an ") + kTo + " gesendet"};
  EXPECT_THAT(f.Logs(),
              ElementsAre(ok, ok,
                          LogLine{Level::Error,
                                  "Test-E-Mail fehlgeschlagen: SMTP-Anmeldung: 535 abgelehnt"}));
}

// ---- push messages ----

config::AlertsConfig PushOnly(int64_t repeatMinutes = 0) {
  // Audio and Mail stay at their defaults, which send nothing, as the spacing test checks; both
  // URLs carry path and query parts that log lines leave out.
  config::AlertsConfig a;
  a.NotifyRecovery = true;
  a.NotifyReboot = true;
  a.RepeatMinutes = repeatMinutes;
  a.Push = {{"https://ntfy.example.org/alarm?auth=geheim", "ntfy"},
            {"http://127.0.0.1:8080/hook/geheim", "json"}};
  return a;
}

// Each kind is spaced per target, the mails and the rounds of pushes alike but counted apart:
// each channel alone.
TEST(ManagerSpacing, PerKindAndTargetInEachChannel) {
  using Event = void (*)(Manager&, const std::string& target);
  struct Kind {
    const char* name;
    int64_t repeatMinutes;
    Event event;
    // How long the mail, or round of pushes, for that kind stays held back per target.
    std::chrono::nanoseconds spacing;
    const char* subject;
  } kinds[] = {
      {"offline, no repeat", 0, [](Manager& m, const std::string& t) { m.Offline("Slave", t, "D."); },
       1min, "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
      {"offline, repeat below 1 min", 1,
       [](Manager& m, const std::string& t) { m.Offline("Slave", t, "D."); }, 1min,
       "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
      {"offline, repeat 10", 10, [](Manager& m, const std::string& t) { m.Offline("Slave", t, "D."); },
       10min, "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
      {"recovery", 10, [](Manager& m, const std::string& t) { m.Online("Slave", t, "D."); }, 1min,
       "Heartbeat wiederhergestellt: pc-1 (192.168.1.20)"},
      {"reboot", 10, [](Manager& m, const std::string& t) { m.Reboot("Slave", t, "D."); }, 10s,
       "Neustart erkannt: pc-1 (192.168.1.20)"},
      {"flapping, no repeat", 0,
       [](Manager& m, const std::string& t) { m.Flapping("Slave", t, "D.", PeerFacts{}); }, 1min,
       "Heartbeat-Alarm: pc-1 (192.168.1.20) flattert"},
      {"flapping, repeat 10", 10,
       [](Manager& m, const std::string& t) { m.Flapping("Slave", t, "D.", PeerFacts{}); }, 10min,
       "Heartbeat-Alarm: pc-1 (192.168.1.20) flattert"},
  };
  // Lines to the second push target; counting them counts rounds, since each round goes to both
  // targets.
  const std::string hook = "http://127.0.0.1:8080/hook/geheim|";
  for (const Kind& k : kinds) {
    // Each kind runs twice, mail only and push only, each on a fresh manager.
    for (const bool push : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (push ? ", pushes" : ", mails"));
      Fakes f;
      Manager m(f.MakeLog(), f.MakeOutputs(), f.MakeClocks());
      m.Update(push ? PushOnly(k.repeatMinutes) : AllOn(k.repeatMinutes));
      auto fire = [&](const std::string& target) {
        k.event(m, target);
        m.WaitIdle();
      };
      // The subjects sent, one per round; a round of pushes goes to both targets.
      auto rounds = [&] {
        if (!push) return f.Subjects();
        std::vector<std::string> out;
        const std::vector<std::string> lines = f.PushLines();
        for (const std::string& line : lines) {
          if (line.starts_with(hook)) out.push_back(line.substr(hook.size()));
        }
        EXPECT_EQ(lines.size(), 2 * out.size()) << "a push to each target";
        return out;
      };
      // Events at 0, spacing minus 1 ms and spacing: the middle one is held back, the last sends
      // the second round. Recovery keeps 1 min even with repeat 10; reboot uses 10 s.
      fire(kTarget);
      f.Advance(k.spacing - 1ms);
      fire(kTarget);
      EXPECT_EQ(rounds().size(), 1u);
      f.Advance(1ms);
      fire(kTarget);
      EXPECT_THAT(rounds(), ElementsAre(k.subject, k.subject));
      fire(kOther);  // another target has a key of its own
      EXPECT_EQ(rounds().size(), 3u);
      EXPECT_THAT(push ? f.Subjects() : f.PushLines(), IsEmpty()) << "the other channel is off";
      // With push only, no sound plays either.
      if (push) EXPECT_THAT(f.Sounds(), IsEmpty());
    }
  }
}

TEST(ManagerPush, SwitchesOfTheEvents) {
  struct Case {
    const char* name;
    void (*edit)(config::AlertsConfig&);
    size_t offline, online, reboot;  // pushes per event, two targets
  } cases[] = {
      {"all on", [](config::AlertsConfig&) {}, 2, 2, 2},
      {"no recovery", [](config::AlertsConfig& c) { c.NotifyRecovery = false; }, 2, 0, 2},
      {"no reboot", [](config::AlertsConfig& c) { c.NotifyReboot = false; }, 2, 2, 0},
      {"no targets", [](config::AlertsConfig& c) { c.Push.clear(); }, 0, 0, 0},
      {"mail and sound on as well",
       [](config::AlertsConfig& c) {
         c.Mail = true;
         c.Audio = true;
         c.MailSettings = Account();
       },
       2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    Manager m(f.MakeLog(), f.MakeOutputs(), f.MakeClocks());
    config::AlertsConfig cfg = PushOnly();
    c.edit(cfg);
    m.Update(cfg);
    // Three distinct targets, so no spacing interferes; each expected count is for one event
    // across both push targets.
    m.Offline("Master", "a", "d");
    m.WaitIdle();
    EXPECT_EQ(f.Pushes().size(), c.offline);
    m.Online("Master", "b", "d");
    m.WaitIdle();
    EXPECT_EQ(f.Pushes().size(), c.offline + c.online);
    m.Reboot("Master", "c", "d");
    m.WaitIdle();
    EXPECT_EQ(f.Pushes().size(), c.offline + c.online + c.reboot);
  }
}

// What a push tells: the event, the peer, the time of the event, the mail's texts and how
// long the outage has lasted.
TEST_F(ManagerTest, PushMessageOfEachEvent) {
  config::AlertsConfig cfg = PushOnly();
  // Keeps only the first push target, so each event gives exactly one push.
  cfg.Push.resize(1);
  m.Update(cfg);
  // The third value, 20 000, reappears as the first push's outageMs.
  const PeerFacts facts{"pc-1", "192.168.1.20", 20'000};
  m.Offline("Master", kTarget, "Seit 20 s kein Heartbeat.", facts);
  m.WaitIdle();
  f.AdvanceWall(70'000);
  m.Online("Master", kTarget, "Wieder da.", PeerFacts{"pc-1", "192.168.1.20", 0});
  m.WaitIdle();
  f.AdvanceWall(5'000);
  m.Reboot("Master", kTarget, "Neu gestartet.", facts);  // no outage before it
  m.WaitIdle();
  // Ten minutes on the monotonic clock clear the offline and reboot spacing before the second
  // round.
  f.Advance(10min);
  f.AdvanceWall(1'000);
  m.Offline("Master", kTarget, "d", PeerFacts{"pc-1", "192.168.1.20", 30'000});
  m.WaitIdle();
  f.AdvanceWall(2'000);
  m.Reboot("Master", kTarget, "Neu gestartet.", facts);  // back after its outage
  m.WaitIdle();
  m.Offline("Master", kOther, "ohne Angaben");  // nothing known of the silence
  m.WaitIdle();
  m.Flapping("Master", kTarget, "Mehr als 4 Wechsel in 10 min.", facts);
  m.WaitIdle();

  std::vector<Push> p = f.Pushes();
  // One push per event. Outage trace: first offline 20 000 from the facts; recovery 70 000 ms
  // later gives 90 000; the reboot with no outage open gives none; second offline 30 000; the
  // reboot 2 000 ms later gives 32 000; kOther without facts and the flapping event give none.
  ASSERT_EQ(p.size(), 7u);
  struct Want {
    PushEvent event;
    int64_t timeMs;
    std::optional<int64_t> outageMs;
    const char* subject;
  } want[] = {
      {PushEvent::kOffline, kWallMillis, 20'000,
       "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
      {PushEvent::kOnline, kWallMillis + 70'000, 90'000,
       "Heartbeat wiederhergestellt: pc-1 (192.168.1.20)"},
      {PushEvent::kReboot, kWallMillis + 75'000, std::nullopt, "Neustart erkannt: pc-1 (192.168.1.20)"},
      {PushEvent::kOffline, kWallMillis + 76'000, 30'000,
       "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
      {PushEvent::kReboot, kWallMillis + 78'000, 32'000, "Neustart erkannt: pc-1 (192.168.1.20)"},
      {PushEvent::kOffline, kWallMillis + 78'000, std::nullopt,
       "Heartbeat-Alarm: pc-2 (192.168.1.21) nicht erreichbar"},
      {PushEvent::kFlapping, kWallMillis + 78'000, std::nullopt,
       "Heartbeat-Alarm: pc-1 (192.168.1.20) flattert"},
  };
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].msg.event, want[i].event);
    EXPECT_EQ(p[i].msg.timeMs, want[i].timeMs);
    EXPECT_EQ(p[i].msg.outageMs, want[i].outageMs);
    EXPECT_EQ(p[i].msg.subject, want[i].subject);
    EXPECT_EQ(p[i].msg.role, "Master");
    // Events get three attempts per push.
    EXPECT_EQ(p[i].attempts, 3);
  }
  EXPECT_EQ(p[0].msg.peer, "pc-1");
  EXPECT_EQ(p[0].msg.address, "192.168.1.20");
  EXPECT_EQ(p[0].msg.target, kTarget);
  EXPECT_EQ(p[0].msg.text,
            BuildMailBody("Heartbeat-Alarm", "Das Ziel sendet keine Heartbeats mehr.", "Master",
                          kTarget, "Seit 20 s kein Heartbeat.", kWallMillis));
  // Without facts the peer field stays empty.
  EXPECT_EQ(p[5].msg.peer, "");
  EXPECT_EQ(p[6].msg.text,
            BuildMailBody("Heartbeat-Alarm",
                          "Das Ziel wechselt ständig zwischen erreichbar und nicht erreichbar.",
                          "Master", kTarget, "Mehr als 4 Wechsel in 10 min.", kWallMillis + 78'000));
}

// A slave silent since the start comes back under an ID of its own: a new target text, the
// same peer, and its outage is still told.
TEST_F(ManagerTest, OutageFollowsThePeerWhenItsNameChanges) {
  config::AlertsConfig cfg = PushOnly();
  cfg.Push.resize(1);
  m.Update(cfg);
  m.Offline("Master", "localhost (127.0.0.1)", "d", PeerFacts{"localhost", "127.0.0.1", 15'000});
  m.WaitIdle();
  f.AdvanceWall(4'000);
  m.Online("Master", "lager-pc (127.0.0.1)", "d", PeerFacts{"lager-pc", "127.0.0.1", 0});
  m.WaitIdle();
  std::vector<Push> p = f.Pushes();
  ASSERT_EQ(p.size(), 2u);
  // 15 000 plus the 4 000 ms that passed: the outage is found again although target text and peer
  // name changed, with only the address shared.
  EXPECT_EQ(p[1].msg.outageMs, 19'000);
}

// Names from the network read in a push as in the mail.
TEST_F(ManagerTest, PushShowsNetworkTextAsTheMailDoes) {
  config::AlertsConfig cfg = PushOnly();
  cfg.Push.resize(1);
  m.Update(cfg);
  m.Offline("Master", "pc\r\n-1", "a\x1b" "b", PeerFacts{"pc\r\n-1", "10.0.0.1\n", 5});
  m.WaitIdle();
  ASSERT_EQ(f.Pushes().size(), 1u);
  const PushMessage msg = f.Pushes()[0].msg;
  // Subject, peer, address and text all use the mail's escaping: CR becomes \x0d, LF \x0a and ESC
  // \x1b.
  EXPECT_EQ(msg.subject, "Heartbeat-Alarm: pc\\x0d\\x0a-1 nicht erreichbar");
  EXPECT_EQ(msg.peer, "pc\\x0d\\x0a-1");
  EXPECT_EQ(msg.address, "10.0.0.1\\x0a");
  EXPECT_THAT(msg.text, HasSubstr("Details:    a\\x1bb\n"));
}

TEST_F(ManagerTest, PushLogLinesNameTheHostAndTheCountsAddUp) {
  config::AlertsConfig cfg = PushOnly();
  // A third target whose URL contains "kaputt", which the fake fails.
  cfg.Push.push_back({"https://kaputt.example.org:8443/x/geheim", "chat"});
  m.Update(cfg);
  f.FailPushes(Error("Antwort mit HTTP-Status 500"));
  // Log lines name only host and port, leaving out the https default port and never showing path
  // or query; alarm failures keep the alarm-push prefix, other kinds drop their label.
  Offline();
  Online();
  Reboot();
  EXPECT_THAT(
      f.Logs(),
      UnorderedElementsAre(
          LogLine{Level::Success, "Alarm-Push an ntfy.example.org gesendet"},
          LogLine{Level::Success, "Alarm-Push an 127.0.0.1:8080 gesendet"},
          LogLine{Level::Error,
                  "Alarm-Push an kaputt.example.org:8443 fehlgeschlagen: Antwort mit HTTP-Status 500"},
          LogLine{Level::Success, "Info-Push (Wiederherstellung) an ntfy.example.org gesendet"},
          LogLine{Level::Success, "Info-Push (Wiederherstellung) an 127.0.0.1:8080 gesendet"},
          LogLine{Level::Error,
                  "Push an kaputt.example.org:8443 fehlgeschlagen: Antwort mit HTTP-Status 500"},
          LogLine{Level::Success, "Info-Push (Neustart) an ntfy.example.org gesendet"},
          LogLine{Level::Success, "Info-Push (Neustart) an 127.0.0.1:8080 gesendet"},
          LogLine{Level::Error,
                  "Push an kaputt.example.org:8443 fehlgeschlagen: Antwort mit HTTP-Status 500"}));
  Counts c = m.Counted();
  // Three events to three targets: six sent, three failed; the mail channel is off, so no mail
  // counts.
  EXPECT_EQ(c.PushesSent, 6u);
  EXPECT_EQ(c.PushesFailed, 3u);
  EXPECT_EQ(c.MailsSent + c.MailsFailed, 0u);
}

TEST_F(ManagerTest, TestPushWhateverTheSettings) {
  // Before any Update; one attempt, no throttling, not counted.
  const config::PushTarget target{"https://ntfy.example.org/thema?auth=geheim", "ntfy"};
  EXPECT_THAT(m.TestPush(target), IsOk());
  EXPECT_THAT(m.TestPush(target), IsOk());
  f.FailPushes(Error("Verbindung: Connection refused"));
  // The error names only the host, as the log does.
  Error err = m.TestPush({"http://kaputt.example.org/geheim", "json"});
  EXPECT_EQ(err.message(),
            "Test-Push an kaputt.example.org fehlgeschlagen: Verbindung: Connection refused");
  std::vector<Push> p = f.Pushes();
  ASSERT_EQ(p.size(), 3u);
  // A test push gets a single attempt, against three for events.
  EXPECT_EQ(p[0].attempts, 1);
  EXPECT_EQ(p[0].format, "ntfy");
  EXPECT_EQ(p[0].msg.event, PushEvent::kTest);
  EXPECT_EQ(p[0].msg.subject, "Orvitane \xe2\x80\x93 Testnachricht");
  EXPECT_EQ(p[0].msg.text,
            "Dies ist eine Testnachricht des Orvitanes.\n\nWenn Sie diese Nachricht lesen, "
            "funktioniert der Push-Versand.\nZeitpunkt: " +
                FormatLocalDate(kWallMillis) + "\n");
  EXPECT_EQ(p[0].msg.outageMs, std::nullopt);
  const LogLine ok{Level::Success, "Test-Push an ntfy.example.org erfolgreich gesendet"};
  EXPECT_THAT(f.Logs(), ElementsAre(ok, ok, LogLine{Level::Error, err.message()}));
  // Test pushes stay out of the counts.
  EXPECT_EQ(m.Counted().PushesSent + m.Counted().PushesFailed, 0u);
}

TEST(ManagerThreads, EventsFromSeveralThreads) {
  Fakes f;
  Manager m(f.MakeLog(), f.MakeOutputs(), f.MakeClocks());
  m.Update(AllOn());
  constexpr int kThreads = 4;
  constexpr int kTargets = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kTargets; ++i) {
        // Every thread raises the same targets: each gets one sound and one mail.
        m.Offline("Master", "pc-" + std::to_string(i), "d");
        // Update runs alongside the events; it keeps the throttling tables, so repeated targets
        // are still held back.
        if (t == 0) m.Update(AllOn());
      }
    });
  }
  for (auto& th : threads) th.join();
  m.WaitIdle();
  // Forty events over ten targets: one sound, one mail and one log line per target.
  EXPECT_EQ(f.Sounds().size(), static_cast<size_t>(kTargets));
  EXPECT_EQ(f.Mails().size(), static_cast<size_t>(kTargets));
  EXPECT_EQ(f.Logs().size(), static_cast<size_t>(kTargets));
}

// The current thread count of this process, as the support helper reports it.
long ThreadsOfThisProcess() { return testsupport::ProcStatus("Threads"); }

// Hundreds of peers falling silent at once while the sound and the mail server are slow:
// every alarm and every mail still goes out, throttled as before, without a thread each.
TEST(ManagerThreads, BurstOfEventsWaitsInsteadOfStartingAThreadEach) {
  // Shared by pointer with both outputs, which block until the flag opens, so work piles up while
  // events keep coming.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  auto wait = [gate, open] {
    std::unique_lock<std::mutex> lock(gate->first);
    gate->second.wait(lock, [&] { return *open; });
  };
  std::atomic<int> alarms{0};
  std::atomic<int> mails{0};
  Outputs out;
  out.alarm = [&, wait](const std::string&) {
    wait();
    alarms.fetch_add(1);
    return Error();
  };
  out.test = [](const std::string&) { return Error(); };
  out.sendMail = [&, wait](const config::MailConfig&, const std::string&, const std::string&) {
    wait();
    mails.fetch_add(1);
    return Error();
  };
  Fakes f;
  Manager m(f.MakeLog(), out, f.MakeClocks());
  m.Update(AllOn());
  const long before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0);
  constexpr int kPeers = 300;
  // 300 peers while the outputs block: pending work must wait in line rather than start a thread
  // each.
  for (int i = 0; i < kPeers; ++i) m.Offline("Master", "pc-" + std::to_string(i), "d");
  // The same peers again within the sound window and the mail spacing: nothing more.
  for (int i = 0; i < kPeers; ++i) m.Offline("Master", "pc-" + std::to_string(i), "d");
  // At most 16 more threads than before while 300 alarms and mails are pending.
  EXPECT_LE(ThreadsOfThisProcess(), before + 16);
  {
    std::lock_guard<std::mutex> lock(gate->first);
    *open = true;
  }
  // Opening the gate lets the queued work run.
  gate->second.notify_all();
  m.WaitIdle();
  EXPECT_EQ(alarms.load(), kPeers);
  EXPECT_EQ(mails.load(), kPeers);
  EXPECT_EQ(f.Logs().size(), static_cast<size_t>(kPeers));  // one line per mail sent
  // Once idle, the extra threads are gone again.
  EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST(ManagerLifetime, OwnsItsWorkUntilItEnds) {
  // A sound still playing: the manager tells that it is busy, and its end waits for the
  // sound, whose failure is still logged. No thread outlives the manager.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto released = std::make_shared<bool>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto logged = std::make_shared<std::atomic<int>>(0);
  // Observes the token captured only by the alarm callable; once it expires, no copy of the
  // outputs remains anywhere.
  std::weak_ptr<void> alive;
  auto m = std::make_unique<Manager>([logged](Level, std::string) { logged->fetch_add(1); },
                                     [&] {
                                       // The outputs are built by a lambda called in place, so the
                                       // token lives only inside the Outputs handed to the
                                       // manager.
                                       auto token = std::make_shared<int>(0);
                                       alive = token;
                                       Outputs out;
                                       out.alarm = [gate, released, started,
                                                    token](const std::string&) {
                                         started->store(true);
                                         std::unique_lock<std::mutex> lock(gate->first);
                                         gate->second.wait(lock, [&] { return *released; });
                                         return Error("kein Gerät");
                                       };
                                       return out;
                                     }());
  config::AlertsConfig cfg = AllOn();
  // Mail off, so the only work is the blocked sound.
  cfg.Mail = false;
  m->Update(cfg);
  m->Offline("Master", kTarget, "d");
  // Polls for up to 20 s until the sound has started.
  for (int i = 0; i < 20000 && !started->load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started->load());
  // WaitIdleFor reports false when work is still pending after the wait.
  EXPECT_FALSE(m->WaitIdleFor(50ms));

  // Releases the sound 100 ms later from another thread, while the main thread is blocked in
  // reset.
  std::thread release([gate, released] {
    std::this_thread::sleep_for(100ms);
    {
      std::lock_guard<std::mutex> lock(gate->first);
      *released = true;
    }
    gate->second.notify_all();
  });
  m.reset();  // returns only once the sound has ended
  // The sound's failure was logged once before reset returned.
  EXPECT_EQ(logged->load(), 1);
  release.join();
  EXPECT_TRUE(alive.expired()) << "nothing of the manager is left behind";
}

}  // namespace
}  // namespace orvitane::alert
