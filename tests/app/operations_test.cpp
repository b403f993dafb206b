// The per-slave alert switch, the alarm-sound upload and removal, the tests and the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "config/store.h"
#include "support/error_matchers.h"
#include "support/faulty_file_system.h"
#include "testutil.h"

namespace orvitane::app {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using namespace apptest;  // NOLINT
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// ---- the per-slave alert switch ----

TEST(SlaveAlerts, SwitchOffAndOn) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // The lambda reads the list afresh on each call, so every check sees the state left by the call
  // just before it.
  auto disabled = [&] { return app.State().Config.Master.DisabledAlerts.items(); };

  // The key is stored trimmed, as "pc1", and the log line names the trimmed key.
  ASSERT_THAT(app.SetSlaveAlerts("  pc1 ", false), IsOk());
  EXPECT_THAT(disabled(), ElementsAre("pc1"));
  EXPECT_EQ(logLines(app).back(), "warn|Alarme für Slave pc1 deaktiviert");
  // Keys are compared as written, so "PC1" is an entry of its own beside "pc1".
  ASSERT_THAT(app.SetSlaveAlerts("PC1", false), IsOk());
  ASSERT_THAT(app.SetSlaveAlerts("pc1", false), IsOk());
  EXPECT_THAT(disabled(), ElementsAre("PC1", "pc1")) << "once each, moved to the end";

  // Switching alerts back on removes only the entry with exactly this spelling, so "PC1" stays
  // disabled.
  ASSERT_THAT(app.SetSlaveAlerts("pc1", true), IsOk());
  EXPECT_THAT(disabled(), ElementsAre("PC1"));
  EXPECT_EQ(logLines(app).back(), "info|Alarme für Slave pc1 aktiviert");

  // Saved: a fresh load sees the same list.
  auto store = config::Store::New(t.configPath);
  // A second store opened on the same path reads the file from disk, apart from the app's memory.
  ASSERT_THAT(store, IsOk());
  EXPECT_THAT(store->Load().cfg.Master.DisabledAlerts.items(), ElementsAre("PC1"));
}

TEST(SlaveAlerts, RefusedKeys) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  struct Case {
    std::string key;
    std::string want;
  };
  // Empty and whitespace-only keys count as missing; a key with an inner space or a slash is
  // refused and quoted as it was given.
  const Case cases[] = {
      {"", "Slave-Adresse fehlt"},
      {" \t ", "Slave-Adresse fehlt"},
      {"pc 1", "ungültige Slave-Adresse \"pc 1\""},
      {"pc/1", "ungültige Slave-Adresse \"pc/1\""},
  };
  // Refused keys must add no log line and write no file; before the first save a fresh app has no
  // configuration file at all.
  const size_t logsBefore = logLines(*t.app).size();
  for (const Case& c : cases) {
    EXPECT_EQ(t.app->SetSlaveAlerts(c.key, false).message(), c.want) << c.key;
  }
  EXPECT_EQ(logLines(*t.app).size(), logsBefore);
  EXPECT_FALSE(fileExists(t.configPath));
}

TEST(SlaveAlerts, RefusedWhileTheStoredConfigurationIsInvalid) {
  TempDir dir;
  // 5000 lies outside the 1 to 3600 seconds that the expected message names; the app still starts,
  // but no change may be saved on top of this file.
  const std::string file = "{\"intervalSeconds\": 5000}";
  auto t = newApp(dir, file);
  ASSERT_TRUE(t.app);
  EXPECT_EQ(t.app->SetSlaveAlerts("pc1", false).message(),
            "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen");
  // The invalid file must stay byte for byte as written, and the list in memory must stay empty.
  EXPECT_EQ(readFile(t.configPath), file);
  EXPECT_TRUE(t.app->State().Config.Master.DisabledAlerts.empty());
}

// ---- the alarm-sound upload ----

// Serves `size` bytes of `fill` in chunks of odd sizes, as a network stream would.
ChunkReader bytes(int64_t size, char fill = 'a') {
  // The count sits behind a shared pointer, so every copy of the reader, such as the one kept in a
  // Case or passed on to the app, draws from one stream.
  auto left = std::make_shared<int64_t>(size);
  return [left, fill](char* buf, size_t len) -> Result<size_t> {
    // Each call returns the smallest of what is left, the buffer length and 50,000; for 120,000
    // bytes and a 65,536-byte buffer the calls give 50,000, 50,000, 20,000 and then 0, which these
    // tests treat as the end.
    size_t n = static_cast<size_t>(std::min<int64_t>(*left, std::min<size_t>(len, 50'000)));
    std::fill(buf, buf + n, fill);
    *left -= static_cast<int64_t>(n);
    return n;
  };
}

// Serves `size` bytes like `bytes`, then an error where the end would be.
ChunkReader failingAfter(int64_t size) {
  auto inner = bytes(size);
  return [inner](char* buf, size_t len) -> Result<size_t> {
    auto n = inner(buf, len);
    // The inner reader never fails, so the value can be read directly; only the final 0 is turned
    // into the error.
    if (*n > 0) return n;
    return Error("Verbindung abgebrochen");
  };
}

// Each test gets a fresh app in its own temporary folder.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    t = newApp(dir);
    ASSERT_TRUE(t.app);
  }
  // Nothing but the configuration, the stored sounds and no temporary file.
  void expectFolder(std::vector<std::string> want) {
    // The whole folder listing must equal `want` exactly, so a leftover temporary file fails the
    // check.
    EXPECT_EQ(listDir(dir.path()), want);
  }
  std::string audioFile() { return t.app->State().Config.Alerts.AudioFile; }

  TempDir dir;
  TestApp t;
};

TEST_F(Upload, ExactLimitStoredOneByteMoreRefused) {
  // A stream of exactly kMaxAudioFileBytes is accepted and stored under the fixed name
  // alarm-sound.wav, whatever the uploaded name was.
  auto path = t.app->SaveAlarmAudio("ton.wav", bytes(kMaxAudioFileBytes, 'x'));
  ASSERT_THAT(path, IsOk()) << path.error().message();
  EXPECT_EQ(*path, dir.File("alarm-sound.wav"));
  EXPECT_EQ(audioFile(), *path);
  EXPECT_EQ(readFile(*path).size(), static_cast<size_t>(kMaxAudioFileBytes));
  EXPECT_EQ(logLines(*t.app).back(), "success|Alarmton gespeichert: alarm-sound.wav");

  // One byte over the limit is refused, and the sound stored before must survive untouched.
  auto big = t.app->SaveAlarmAudio("ton.wav", bytes(kMaxAudioFileBytes + 1, 'y'));
  EXPECT_THAT(big.error(), HasMessage("Audiodatei ist zu groß (maximal 20 MB)"));
  const std::string kept = readFile(*path);
  EXPECT_EQ(kept.size(), static_cast<size_t>(kMaxAudioFileBytes));
  EXPECT_EQ(kept.find('y'), std::string::npos) << "the previous sound is intact";
  expectFolder({"alarm-sound.wav", "config.json"});
}

TEST_F(Upload, RefusedUploadsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::string file;
    ChunkReader content;
    std::string want;
  };
  // `watched` only records whether it was ever read; the last check expects it never was.
  bool called = false;
  ChunkReader watched = [&called](char*, size_t) -> Result<size_t> {
    called = true;
    return size_t{0};
  };
  // Each case runs on the same untouched app, so after every refusal the folder must still be
  // empty.
  const Case cases[] = {
      {"empty", "ton.mp3", bytes(0), "die Audiodatei ist leer"},
      {"wrong extension", "sound.ogg", watched,
       "nur WAV- oder MP3-Dateien werden als Alarmton unterstützt"},
      {"no extension", "alarm", watched,
       "nur WAV- oder MP3-Dateien werden als Alarmton unterstützt"},
      {"reading fails", "ton.wav", failingAfter(100000),
       "Audiodatei speichern: Verbindung abgebrochen"},
      {"too large", "ton.wav", bytes(kMaxAudioFileBytes + 4096),
       "Audiodatei ist zu groß (maximal 20 MB)"},
  };
  for (const Case& c : cases) {
    const size_t logs = logLines(*t.app).size();
    auto got = t.app->SaveAlarmAudio(c.file, c.content);
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    // Nothing was saved before, so even config.json must not appear; a refusal writes no
    // configuration.
    EXPECT_THAT(listDir(dir.path()), IsEmpty())
        << c.name << ": no file, not even the configuration";
    EXPECT_EQ(logLines(*t.app).size(), logs) << c.name;
    EXPECT_TRUE(audioFile().empty()) << c.name;
  }
  EXPECT_FALSE(called) << "a refused name is refused before reading";
}

// The upload and its sound file go through the application's file system, so the faults of a
// real disk can be played: each failing step is reported and leaves nothing behind, and a
// folder that cannot be flushed after the rename costs a warning, not the upload.
TEST(UploadFaults, EachStepOfTheFile) {
  using Op = testsupport::FaultyFileSystem::Op;
  // Each case makes one kind of file-system step fail with an errno and checks the error that
  // SaveAlarmAudio reports.
  struct Case {
    const char* name;
    Op op;
    int err;
    std::string want;  // empty: stored, with a warning
  } cases[] = {
      {"disk full", Op::kWrite, ENOSPC,
       "Audiodatei speichern: write faulty: No space left on device"},
      {"flush refused", Op::kSync, EIO, "Audiodatei speichern: sync faulty: Input/output error"},
      {"rename refused", Op::kRename, EACCES, "Audiodatei ablegen: rename "},
      {"folder flush refused", Op::kSyncDir, EIO, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::FaultyFileSystem fs;
    // The faulty file system is handed to the app through its options, so every file step of the
    // upload goes through it.
    auto t = newApp(dir, "", [&](Options& o) { o.fs = &fs; });
    ASSERT_TRUE(t.app);
    // Arms the fault for the upload only; the line after the upload disarms it, so later steps run
    // normally.
    fs.FailOn(c.op, c.err);
    auto got = t.app->SaveAlarmAudio("ton.wav", bytes(1000));
    fs.FailOn(Op::kNone, 0);
    // A failed folder flush after the rename keeps the upload: the file is stored and configured,
    // and only a warning is logged.
    if (c.want.empty()) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(readFile(*got).size(), 1000u);
      EXPECT_EQ(t.app->State().Config.Alerts.AudioFile, *got);
      EXPECT_THAT(logLines(*t.app), Contains(StartsWith("warn|Ordner nicht synchronisiert: ")));
      continue;
    }
    ASSERT_THAT(got, Not(IsOk()));
    EXPECT_THAT(got.error().message(), StartsWith(c.want));
    // A failed step must remove the temporary file and save no configuration.
    EXPECT_THAT(listDir(dir.path()), IsEmpty()) << "no temporary file, no configuration";
    EXPECT_TRUE(t.app->State().Config.Alerts.AudioFile.empty());
  }
}

TEST_F(Upload, NewExtensionReplacesTheOtherSound) {
  // Audio alerts are switched off first, so the last check shows that storing a sound leaves this
  // switch as it was.
  config::Config quiet = t.app->State().Config;
  quiet.Alerts.Audio = false;
  ASSERT_THAT(t.app->UpdateConfig(quiet), IsOk());
  ASSERT_THAT(t.app->SaveAlarmAudio("a.mp3", bytes(10)), IsOk());
  expectFolder({"alarm-sound.mp3", "config.json"});

  // Only the extension counts, case-insensitively: a Windows-style path ending in .WAV is stored
  // as alarm-sound.wav and the .mp3 sound is removed.
  auto path = t.app->SaveAlarmAudio("C:\\Töne\\Alarm.WAV", bytes(20, 'w'));
  ASSERT_THAT(path, IsOk()) << path.error().message();
  EXPECT_EQ(*path, dir.File("alarm-sound.wav"));
  EXPECT_EQ(audioFile(), *path);
  expectFolder({"alarm-sound.wav", "config.json"});

  // The same extension again replaces the file under the same name.
  ASSERT_THAT(t.app->SaveAlarmAudio("b.wav", bytes(7, 'z')), IsOk());
  EXPECT_EQ(readFile(*path), "zzzzzzz");
  expectFolder({"alarm-sound.wav", "config.json"});
  EXPECT_FALSE(t.app->State().Config.Alerts.Audio) << "storing a sound does not switch it on";
}

TEST_F(Upload, StreamedChunkByChunk) {
  // BeginAlarmAudio opens a stream, Write appends each chunk in order, and Finish stores the file
  // and returns its path.
  auto up = t.app->BeginAlarmAudio("x.wav");
  ASSERT_THAT(up, IsOk());
  ASSERT_THAT((*up)->Write("RIFF"), IsOk());
  ASSERT_THAT((*up)->Write("data"), IsOk());
  auto path = (*up)->Finish();
  ASSERT_THAT(path, IsOk()) << path.error().message();
  EXPECT_EQ(readFile(*path), "RIFFdata");

  // Given up half-way: nothing changes, no temporary file.
  {
    // This stream is dropped at the end of the block without Finish, so nothing is stored and its
    // temporary file must be gone.
    auto half = t.app->BeginAlarmAudio("y.mp3");
    ASSERT_THAT(half, IsOk());
    ASSERT_THAT((*half)->Write("ID3"), IsOk());
  }
  expectFolder({"alarm-sound.wav", "config.json"});

  // Past the limit the stream is refused at once.
  auto big = t.app->BeginAlarmAudio("z.wav");
  ASSERT_THAT(big, IsOk());
  // Writes up to 21 chunks of 1 MiB and stops at the first error, which comes once the total
  // passes the limit.
  std::string chunk(1 << 20, 'q');
  Error err;
  for (int i = 0; i <= 20 && err.ok(); i++) err = (*big)->Write(chunk);
  EXPECT_THAT(err, HasMessage("Audiodatei ist zu groß (maximal 20 MB)"));
  // After a refused write, Finish returns the same error instead of storing anything.
  EXPECT_EQ((*big)->Finish().error().message(), err.message());
  expectFolder({"alarm-sound.wav", "config.json"});
  EXPECT_EQ(readFile(*path), "RIFFdata");
}

// ---- removing the sound ----

TEST_F(Upload, ClearRemovesOnlyOurOwnSound) {
  // Clearing a sound stored in the app's folder deletes the file and empties the configured path.
  auto path = t.app->SaveAlarmAudio("a.wav", bytes(10));
  ASSERT_THAT(path, IsOk());
  ASSERT_THAT(t.app->ClearAlarmAudio(), IsOk());
  EXPECT_FALSE(fileExists(*path));
  EXPECT_TRUE(audioFile().empty());
  EXPECT_EQ(logLines(*t.app).back(), "info|Eigener Alarmton entfernt");

  // A sound elsewhere is only forgotten.
  TempDir other;
  writeFile(other.File("mein.wav"), "RIFF");
  config::Config next = t.app->State().Config;
  next.Alerts.AudioFile = other.File("mein.wav");
  ASSERT_THAT(t.app->UpdateConfig(next), IsOk());
  ASSERT_THAT(t.app->ClearAlarmAudio(), IsOk());
  EXPECT_TRUE(fileExists(other.File("mein.wav")));
  EXPECT_TRUE(audioFile().empty());

  // Nothing configured: still saved and logged.
  t.app->ClearLogs();
  ASSERT_THAT(t.app->ClearAlarmAudio(), IsOk());
  EXPECT_THAT(logLines(*t.app), ElementsAre("info|Eigener Alarmton entfernt"));
}

// ---- the tests and the log ----

TEST(Tests, AudioUsesTheConfiguredSound) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  // An empty argument means the configured sound; with none configured, the recorder receives the
  // empty string.
  ASSERT_THAT(t.app->TestAudio(""), IsOk());
  ASSERT_THAT(t.app->TestAudio("/tmp/anderer.mp3"), IsOk());
  auto path = t.app->SaveAlarmAudio("a.wav", bytes(10));
  ASSERT_THAT(path, IsOk());
  // Once a sound is stored, the empty argument resolves to that file's path.
  ASSERT_THAT(t.app->TestAudio(""), IsOk());
  EXPECT_THAT(t.rec->tests(), ElementsAre("", "/tmp/anderer.mp3", *path));
}

TEST(Tests, MailPasswordRules) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  // A stored password is saved first, so each case can check whether the test mail falls back to
  // it.
  config::Config cfg = t.app->State().Config;
  cfg.Alerts.MailSettings.Password = "gespeichert";
  ASSERT_THAT(t.app->UpdateConfig(cfg), IsOk());

  config::MailConfig m;
  m.Host = "127.0.0.1";
  m.Port = 2525;
  m.From = "wache@example.org";
  m.To = config::StringList{"admin@example.org"};
  struct Case {
    std::string password;
    bool clear;
    std::string sent;
  };
  // An empty password means the stored one; ClearPassword sends an empty password in either case;
  // any other password is sent as given.
  const Case cases[] = {
      {"", false, "gespeichert"},
      {"", true, ""},
      {"anders", false, "anders"},
      {"anders", true, ""},
  };
  for (const Case& c : cases) {
    m.Password = c.password;
    m.ClearPassword = c.clear;
    ASSERT_THAT(t.app->TestMail(m), IsOk());
    EXPECT_EQ(t.rec->mails().back().password, c.sent);
  }
  // Test mails must never overwrite the stored password.
  auto store = config::Store::New(t.configPath);
  ASSERT_THAT(store, IsOk());
  EXPECT_EQ(store->Load().cfg.Alerts.MailSettings.Password, "gespeichert") << "unchanged";

  // Without recipients the test is refused as incomplete.
  m.To = config::StringList::Empty();
  EXPECT_EQ(t.app->TestMail(m).message(),
            "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)");
}

// ---- push targets ----

// Push URLs leave the program only masked, in the state and in the log; a mask sent back
// (with the configuration or in a test) means the stored URL.
TEST(Push, MaskedOutsideAndKeptWhenSentBack) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  const config::PushTarget a{"https://ntfy.example.org/alarm?auth=geheim1", "ntfy"};
  const config::PushTarget b{"http://127.0.0.1:8080/hook/geheim2", "json"};
  config::Config cfg = t.app->State().Config;
  cfg.Alerts.Push = {a, b};
  ASSERT_THAT(t.app->UpdateConfig(cfg), IsOk());
  // Reads the targets from the file on disk, which keeps the full URLs.
  auto stored = [&] { return config::Store::New(t.configPath)->Load().cfg.Alerts.Push; };
  EXPECT_EQ(stored(), (std::vector<config::PushTarget>{a, b}));

  State st = t.app->State();
  // The state shows each URL cut after scheme, host and port and ended by "…".
  EXPECT_EQ(st.Config.Alerts.Push,
            (std::vector<config::PushTarget>{{"https://ntfy.example.org/…", "ntfy"},
                                             {"http://127.0.0.1:8080/…", "json"}}));
  EXPECT_EQ(DumpJson(st.ToJson()).find("geheim"), std::string::npos);

  // Sent back as shown, with a format changed, the order turned and a new target.
  cfg = st.Config;
  std::swap(cfg.Alerts.Push[0], cfg.Alerts.Push[1]);
  cfg.Alerts.Push[0].Format = "chat";
  cfg.Alerts.Push.push_back({"https://chat.example.org/hooks/geheim3", "chat"});
  ASSERT_THAT(t.app->UpdateConfig(cfg), IsOk());
  const std::vector<config::PushTarget> saved = {
      {b.Url, "chat"}, a, {"https://chat.example.org/hooks/geheim3", "chat"}};
  EXPECT_EQ(stored(), saved);

  // A mask of nothing stored, or a target the rules refuse: nothing changes.
  struct Refusal {
    config::PushTarget target;
    const char* err;
  } refusals[] = {
      {{"https://anders.example.org/…", "json"},
       "ungültiges Push-Ziel 1: \"https://anders.example.org/…\" ist keine gespeicherte "
       "Adresse, bitte die vollständige Adresse eingeben"},
      {{"ftp://files.example.org/geheim4", "json"},
       "ungültiges Push-Ziel 1: nur http- und https-Adressen sind erlaubt (nicht \"ftp\")"},
      {{"https://h.example/geheim4", "xml"},
       "ungültiges Push-Ziel 1: unbekanntes Format \"xml\" (erwartet: json, chat oder ntfy)"},
  };
  for (const Refusal& r : refusals) {
    cfg = t.app->State().Config;
    cfg.Alerts.Push = {r.target};
    EXPECT_EQ(t.app->UpdateConfig(cfg).message(), r.err);
    EXPECT_EQ(stored(), saved);
  }

  // The test: a mask means the stored URL; a full URL is used as it is.
  ASSERT_THAT(t.app->TestPush({"http://127.0.0.1:8080/…", "ntfy"}), IsOk());
  ASSERT_THAT(t.app->TestPush({" https://neu.example.org/x ", "json"}), IsOk());
  std::vector<PushCall> p = t.rec->pushes();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].target, (config::PushTarget{b.Url, "ntfy"}));
  EXPECT_EQ(p[1].target, (config::PushTarget{"https://neu.example.org/x", "json"}));
  // Refusals in a test name no target number and send nothing.
  EXPECT_EQ(t.app->TestPush({"file:///etc/geheim", "json"}).message(),
            "ungültiges Push-Ziel: nur http- und https-Adressen sind erlaubt (nicht \"file\")");
  EXPECT_EQ(t.app->TestPush({"https://h.example/x", "yaml"}).message(),
            "ungültiges Push-Ziel: unbekanntes Format \"yaml\" (erwartet: json, chat oder ntfy)");
  EXPECT_THAT(t.app->TestPush({"https://anders.example.org/…", "json"}), Not(IsOk()));
  EXPECT_EQ(t.rec->pushes().size(), 2u) << "refused tests send nothing";

  // No log message may contain any of the secret URL parts.
  for (const std::string& line : logMessages(*t.app)) {
    EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace orvitane::app
