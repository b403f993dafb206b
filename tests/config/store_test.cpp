#include "config/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/faulty_file_system.h"
#include "support/env_guard.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "support/error_matchers.h"
#include "common/json.h"

namespace orvitane::config {
namespace {

using testsupport::ErrorIs;
using testsupport::IsOk;

using ::testing::Not;

using testsupport::Exists;
using testsupport::FaultyFileSystem;
using testsupport::ListDir;
using testsupport::Mode;
using testsupport::ReadAll;
using testsupport::WriteAll;
using testsupport::EnvGuard;
using testsupport::MakeFifo;
using testsupport::WithoutWaitingOn;
using testsupport::TempDir;

// Every store test runs with HOME and the XDG folders inside its own temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    env_.Set("HOME", dir_.File("home"));
    env_.Set("XDG_CONFIG_HOME", dir_.File("config"));
    env_.Set("XDG_DATA_HOME", dir_.File("data"));
  }

  Store newStore(sys::FileSystem* fs = nullptr) {
    StoreOptions opts;
    opts.keyPath = keyPath();
    opts.fs = fs;
    auto s = Store::New(path(), opts);
    EXPECT_THAT(s, IsOk()) << s.error().message();
    return std::move(s).value();
  }
  std::string path() const { return dir_.File("cfg/config.json"); }
  std::string folder() const { return dir_.File("cfg"); }
  std::string keyPath() const { return dir_.File("keys/secret.key"); }

  static Config sample() {
    Config c = Default();
    c.Slave.ID = "pc-7";
    return c;
  }

  TempDir dir_;
  EnvGuard env_;
};

TEST_F(StoreTest, DefaultLocationFollowsXdg) {
  auto s = Store::New("");
  ASSERT_THAT(s, IsOk()) << s.error().message();
  EXPECT_EQ(s->Path(), dir_.File("config/Orvitane/config.json"));
  EXPECT_EQ(Mode(dir_.File("config/Orvitane")), 0700u);
  EXPECT_FALSE(Exists(s->Path()));

  env_.Set("XDG_CONFIG_HOME", std::nullopt);
  s = Store::New("");
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Path(), dir_.File("home/.config/Orvitane/config.json"));

  env_.Set("XDG_CONFIG_HOME", "relative");
  s = Store::New("");
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Path(), dir_.File("home/.config/Orvitane/config.json"));

  env_.Set("HOME", std::nullopt);
  env_.Set("XDG_CONFIG_HOME", std::nullopt);
  s = Store::New("");
  ASSERT_THAT(s, Not(IsOk()));
  EXPECT_EQ(s.error().message(),
            "Konfigurationsverzeichnis: weder $XDG_CONFIG_HOME noch $HOME ist gesetzt");
}

TEST_F(StoreTest, RelativePathBecomesAbsoluteAndItsFolderIsCreated) {
  auto cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  auto s = Store::New("./sub/deeper/../my.json");
  std::filesystem::current_path(cwd);
  ASSERT_THAT(s, IsOk()) << s.error().message();
  EXPECT_EQ(s->Path(), dir_.File("sub/my.json"));
  EXPECT_EQ(Mode(dir_.File("sub")), 0700u);
}

TEST_F(StoreTest, FolderThatCannotBeCreated) {
  WriteAll(dir_.File("file"), "x");
  auto s = Store::New(dir_.File("file/sub/config.json"));
  ASSERT_THAT(s, Not(IsOk()));
  EXPECT_EQ(s.error().message().rfind("Konfigurationsverzeichnis anlegen: ", 0), 0u)
      << s.error().message();
  EXPECT_EQ(s.error().code(), std::errc::not_a_directory);
}

TEST_F(StoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
  Store s = newStore();
  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk()) << err.message();
  EXPECT_FALSE(dropped);
  EXPECT_EQ(cfg, Default());
  EXPECT_TRUE(ListDir(folder()).empty());
  EXPECT_FALSE(Exists(keyPath()));
}

TEST_F(StoreTest, CorruptFilesGiveDefaultsWithTheAbsolutePath) {
  Store s = newStore();
  const std::pair<const char*, const char*> cases[] = {
      {"", "unerwartetes Ende der JSON-Daten"},
      {R"({"mode":"slave","intervalSeconds":"5"})",
       "falscher Typ für \"intervalSeconds\": erwartet ganze Zahl, gefunden Text"},
  };
  for (const auto& [text, cause] : cases) {
    WriteAll(path(), text);
    auto [cfg, err, dropped] = s.Load();
    EXPECT_EQ(err.message(), "Konfiguration " + path() + " ist beschädigt: " + cause);
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_EQ(err.cause()->message(), cause);
    EXPECT_EQ(cfg, Default());  // nothing of the partly read "slave" survives
    EXPECT_EQ(ReadAll(path()), text);
  }
}

TEST_F(StoreTest, UnreadableFile) {
  FaultyFileSystem fs;
  Store s = newStore(&fs);
  WriteAll(path(), "{}");
  fs.FailOn(FaultyFileSystem::Op::kRead, EACCES);
  auto [cfg, err, dropped] = s.Load();
  EXPECT_EQ(err.message(), "Konfiguration lesen: read " + path() + ": Permission denied");
  EXPECT_EQ(err.code(), std::errc::permission_denied);
  EXPECT_EQ(cfg, Default());
}

TEST_F(StoreTest, ModeSlaveAlone) {
  Store s = newStore();
  WriteAll(path(), R"({"mode":"slave"})");
  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk()) << err.message();
  Config want = Default();
  want.Mode = "slave";
  want.Master.DisabledSlaves = StringList::Empty();  // Load normalises
  EXPECT_EQ(cfg, want);
}

TEST_F(StoreTest, LoadNormalisesButDoesNotValidate) {
  Store s = newStore();
  WriteAll(path(), R"({"intervalSeconds":-4,"missedBeats":500,"slave":{"id":" pc "},
      "master":{"slaves":[" a ","a",""]}})");
  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(cfg.IntervalSeconds, 5);
  EXPECT_EQ(cfg.MissedBeats, 500);
  EXPECT_EQ(cfg.Slave.ID, "pc");
  EXPECT_EQ(cfg.Master.Slaves, StringList{"a"});
}

TEST_F(StoreTest, SavedFileByteForByte) {
  Store s = newStore();
  Config c = sample();
  c.Master.Slaves = {" pc1 ", "pc1"};
  c.Alerts.MailSettings.ClearPassword = true;
  ASSERT_THAT(s.Save(c), IsOk());
  EXPECT_EQ(c.Master.Slaves, (StringList{" pc1 ", "pc1"}));  // the caller's record is untouched
  EXPECT_EQ(ReadAll(path()),
            "{\n"
            "  \"mode\": \"master\",\n"
            "  \"intervalSeconds\": 5,\n"
            "  \"missedBeats\": 3,\n"
            "  \"autoStart\": false,\n"
            "  \"master\": {\n"
            "    \"listenPort\": 7777,\n"
            "    \"slaves\": [\n"
            "      \"pc1\"\n"
            "    ]\n"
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
  EXPECT_EQ(Mode(path()), 0600u);
  EXPECT_EQ(ListDir(folder()), std::vector<std::string>{"config.json"});
  EXPECT_FALSE(Exists(keyPath()));  // no password, no key
}

TEST_F(StoreTest, EmptyListsAreWrittenAsEmptyArrays) {
  Store s = newStore();
  Config c = sample();
  c.Master.Slaves = StringList();
  c.Alerts.MailSettings.To = StringList();
  ASSERT_THAT(s.Save(c), IsOk());
  std::string text = ReadAll(path());
  EXPECT_NE(text.find("\"slaves\": []"), std::string::npos);
  EXPECT_NE(text.find("\"to\": []"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_EQ(text.find("clearPassword"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
}

TEST_F(StoreTest, PasswordIsStoredOnlySealed) {
  Store s = newStore();
  Config c = sample();
  c.Alerts.MailSettings.Password = "Pa55 wort";
  c.Alerts.MailSettings.ClearPassword = true;
  ASSERT_THAT(s.Save(c), IsOk());
  std::string text = ReadAll(path());
  EXPECT_EQ(text.find("Pa55"), std::string::npos);
  EXPECT_EQ(text.find("clearPassword"), std::string::npos);
  EXPECT_NE(text.find("\"password\": \"sealed:v1:"), std::string::npos);
  EXPECT_EQ(Mode(keyPath()), 0600u);

  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk()) << err.message();
  EXPECT_EQ(cfg.Alerts.MailSettings.Password, "Pa55 wort");
  EXPECT_FALSE(cfg.Alerts.MailSettings.ClearPassword);
}

TEST_F(StoreTest, PlainPasswordLoadsAndIsSealedAtTheNextSave) {
  Store s = newStore();
  WriteAll(path(), R"({"alerts":{"mailSettings":{"password":" handgeschrieben "}}})");
  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(cfg.Alerts.MailSettings.Password, " handgeschrieben ");
  ASSERT_THAT(s.Save(cfg), IsOk());
  std::string text = ReadAll(path());
  EXPECT_EQ(text.find("handgeschrieben"), std::string::npos);
  EXPECT_NE(text.find("sealed:v1:"), std::string::npos);
  EXPECT_EQ(s.Load().cfg.Alerts.MailSettings.Password, " handgeschrieben ");
}

TEST_F(StoreTest, PasswordSealedWithAnotherKeyLoadsEmpty) {
  // A file carried over from another account: sealed under a key this user lacks.
  Store other = Store::New(dir_.File("other/config.json"), {dir_.File("other.key"), nullptr}).value();
  Config c = sample();
  c.Mode = "slave";
  c.Alerts.MailSettings.Password = "fremd";
  ASSERT_THAT(other.Save(c), IsOk());
  std::string text = ReadAll(dir_.File("other/config.json"));

  Store s = newStore();
  ASSERT_THAT(s.Save(sample()), IsOk());  // no password: no key yet
  Config withPw = sample();
  withPw.Alerts.MailSettings.Password = "meins";
  ASSERT_THAT(s.Save(withPw), IsOk());  // now this user has a key of its own
  WriteAll(path(), text);

  auto [cfg, err, dropped] = s.Load();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(cfg.Alerts.MailSettings.Password, "");
  EXPECT_EQ(cfg.Mode, "slave");  // the rest is the file's content, not the defaults
  EXPECT_EQ(err.message(), "gespeichertes Mail-Passwort in " + path() +
                               " verworfen, bitte neu eingeben: " + kErrUnseal.text);
  EXPECT_THAT(err, ErrorIs(kErrUnseal));

  // Without any key file the reason is the missing key.
  Store noKey = Store::New(path(), {dir_.File("none/secret.key"), nullptr}).value();
  auto loaded = noKey.Load();
  EXPECT_TRUE(loaded.secretDropped);
  EXPECT_NE(loaded.err.message().find("fehlt"), std::string::npos) << loaded.err.message();
  EXPECT_FALSE(Exists(dir_.File("none/secret.key")));
}

TEST_F(StoreTest, UnknownKeyIsGoneAfterTheNextSave) {
  Store s = newStore();
  WriteAll(path(), R"({"mode":"master","frobnicate":[1,2,3],"slave":{"id":"x","extra":true}})");
  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk());
  ASSERT_THAT(s.Save(cfg), IsOk());
  std::string text = ReadAll(path());
  EXPECT_EQ(text.find("frobnicate"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(StoreTest, SaveThenLoadGivesTheNormalisedRecord) {
  Store s = newStore();
  Config c = sample();
  c.Mode = "slave";
  c.Slave.MasterHost = " 10.1.1.1 ";
  c.Master.DisabledAlerts = {"a", "a"};
  c.Master.DisabledSlaves = {"b"};
  c.Alerts.AudioFile = "/x/ä.wav";
  c.Alerts.Mail = true;
  c.Alerts.MailSettings.To = {"x@y.de", "x@y.de"};
  ASSERT_THAT(s.Save(c), IsOk());
  auto [cfg, err, dropped] = s.Load();
  ASSERT_THAT(err, IsOk());
  c.Normalize();
  EXPECT_EQ(cfg, c);
}

// A file written before push targets existed loads and saves to the same bytes.
TEST_F(StoreTest, FileWithoutPushTargetsKeepsItsBytes) {
  Store s = newStore();
  const std::string before =
      "{\n"
      "  \"mode\": \"slave\",\n"
      "  \"intervalSeconds\": 7,\n"
      "  \"missedBeats\": 4,\n"
      "  \"autoStart\": true,\n"
      "  \"master\": {\n"
      "    \"listenPort\": 7010,\n"
      "    \"slaves\": [\n"
      "      \"pc1\"\n"
      "    ],\n"
      "    \"disabledAlerts\": [\n"
      "      \"pc1\"\n"
      "    ]\n"
      "  },\n"
      "  \"slave\": {\n"
      "    \"masterHost\": \"10.0.0.1\",\n"
      "    \"masterPort\": 7011,\n"
      "    \"id\": \"pc-7\"\n"
      "  },\n"
      "  \"alerts\": {\n"
      "    \"audio\": false,\n"
      "    \"audioFile\": \"/srv/ton.wav\",\n"
      "    \"mail\": true,\n"
      "    \"notifyRecovery\": false,\n"
      "    \"notifyReboot\": true,\n"
      "    \"repeatMinutes\": 15,\n"
      "    \"mailSettings\": {\n"
      "      \"host\": \"mail.example.org\",\n"
      "      \"port\": 465,\n"
      "      \"username\": \"wache\",\n"
      "      \"from\": \"wache@example.org\",\n"
      "      \"to\": [\n"
      "        \"a@example.org\"\n"
      "      ],\n"
      "      \"implicitTLS\": true\n"
      "    }\n"
      "  },\n"
      "  \"metrics\": true\n"
      "}\n";
  WriteAll(path(), before);
  auto [cfg, err, dropped] = s.Load();
  ASSERT_THAT(err, IsOk());
  EXPECT_TRUE(cfg.Alerts.Push.empty());
  ASSERT_THAT(s.Save(cfg), IsOk());
  EXPECT_EQ(ReadAll(path()), before);
}

TEST_F(StoreTest, PushUrlsAreStoredOnlySealed) {
  Store s = newStore();
  Config c = sample();
  c.Alerts.Push = {{"https://ntfy.example.org/alarm?auth=geheim1", "ntfy"},
                   {" http://127.0.0.1:8080/hook/geheim2 ", "json"}};
  ASSERT_THAT(s.Save(c), IsOk());
  const std::string text = ReadAll(path());
  EXPECT_EQ(text.find("geheim"), std::string::npos) << text;
  EXPECT_EQ(text.find("ntfy.example.org"), std::string::npos) << "the host is sealed with the rest";
  size_t sealed = 0;
  for (size_t at = text.find("\"url\": \"sealed:v1:"); at != std::string::npos;
       at = text.find("\"url\": \"sealed:v1:", at + 1)) {
    ++sealed;
  }
  EXPECT_EQ(sealed, 2u);
  EXPECT_NE(text.find("\"format\": \"ntfy\""), std::string::npos);
  EXPECT_EQ(Mode(keyPath()), 0600u);

  auto [cfg, err, dropped] = s.Load();
  ASSERT_THAT(err, IsOk()) << err.message();
  EXPECT_EQ(cfg.Alerts.Push, (std::vector<PushTarget>{
                                 {"https://ntfy.example.org/alarm?auth=geheim1", "ntfy"},
                                 {"http://127.0.0.1:8080/hook/geheim2", "json"}}));

  // One written by hand loads as it is and is sealed at the next save.
  WriteAll(path(), R"({"alerts":{"push":[{"url":"http://h.example/handgeschrieben","format":"chat"}]}})");
  auto loaded = s.Load();
  ASSERT_THAT(loaded.err, IsOk());
  EXPECT_EQ(loaded.cfg.Alerts.Push, (std::vector<PushTarget>{{"http://h.example/handgeschrieben", "chat"}}));
  ASSERT_THAT(s.Save(loaded.cfg), IsOk());
  EXPECT_EQ(ReadAll(path()).find("handgeschrieben"), std::string::npos);
  EXPECT_EQ(s.Load().cfg.Alerts.Push, loaded.cfg.Alerts.Push);
}

// A URL that does not open drops its target and leaves the rest of the file in use; a sealed
// password copied into a URL does not open as one.
TEST_F(StoreTest, PushUrlThatDoesNotOpenDropsItsTarget) {
  Store s = newStore();
  Config c = sample();
  c.Alerts.MailSettings.Password = "passwort";
  c.Alerts.Push = {{"https://a.example/1", "json"}, {"https://b.example/2", "chat"}};
  ASSERT_THAT(s.Save(c), IsOk());
  Json file = Json::parse(ReadAll(path()));
  file["alerts"]["push"][0]["url"] = file["alerts"]["mailSettings"]["password"];
  WriteAll(path(), DumpJson(file, 2));

  auto [cfg, err, dropped] = s.Load();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(cfg.Alerts.Push, (std::vector<PushTarget>{{"https://b.example/2", "chat"}}));
  EXPECT_EQ(cfg.Alerts.MailSettings.Password, "passwort");
  EXPECT_EQ(err.message(), "gespeichertes Push-Ziel 1 in " + path() +
                               " verworfen, bitte neu eingeben: " + kErrUnseal.text);
  EXPECT_THAT(err, ErrorIs(kErrUnseal));
}

struct SaveFault {
  const char* name;
  FaultyFileSystem::Op op;
  int err;
  const char* prefix;  // German context of the returned error, "" when unwrapped
};

class StoreSaveFaults : public StoreTest, public ::testing::WithParamInterface<SaveFault> {};

TEST_P(StoreSaveFaults, LeaveThePreviousFileIntact) {
  FaultyFileSystem fs;
  Store s = newStore(&fs);
  Config before = sample();
  before.Alerts.MailSettings.Password = "alt";
  ASSERT_THAT(s.Save(before), IsOk());
  std::string previous = ReadAll(path());

  Config next = sample();
  next.Mode = "slave";
  next.Alerts.MailSettings.Password = "neu";
  fs.FailOn(GetParam().op, GetParam().err);
  Error err = s.Save(next);
  ASSERT_THAT(err, Not(IsOk()));
  EXPECT_EQ(err.code(), std::errc(GetParam().err));
  EXPECT_EQ(err.message().rfind(GetParam().prefix, 0), 0u) << err.message();
  if (GetParam().prefix[0] == '\0') {
    EXPECT_EQ(err.cause(), nullptr) << err.message();
  }

  fs.FailOn(FaultyFileSystem::Op::kNone, 0);
  EXPECT_EQ(ReadAll(path()), previous);
  EXPECT_EQ(ListDir(folder()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(s.Load().cfg.Alerts.MailSettings.Password, "alt");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StoreSaveFaults,
    ::testing::Values(
        SaveFault{"TempFileRefused", FaultyFileSystem::Op::kCreate, EACCES,
                  "temporäre Konfigurationsdatei: open "},
        SaveFault{"NoSpace", FaultyFileSystem::Op::kWrite, ENOSPC, ""},
        SaveFault{"FsyncRefused", FaultyFileSystem::Op::kSync, EIO, ""},
        SaveFault{"CloseFails", FaultyFileSystem::Op::kClose, EIO, ""},
        SaveFault{"RenameRefused", FaultyFileSystem::Op::kRename, EACCES,
                  "Konfiguration speichern: rename "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, FolderSyncFailureAfterTheRenameIsAWarning) {
  FaultyFileSystem fs;
  Store s = newStore(&fs);
  fs.FailOn(FaultyFileSystem::Op::kSyncDir, EIO);
  Config next = sample();
  next.Mode = "slave";
  Error warning;
  ASSERT_THAT(s.Save(next, &warning), IsOk());
  EXPECT_EQ(warning.code(), std::errc::io_error);
  EXPECT_EQ(s.Load().cfg.Mode, "slave");
  EXPECT_EQ(ListDir(folder()), std::vector<std::string>{"config.json"});

  fs.FailOn(FaultyFileSystem::Op::kNone, 0);
  ASSERT_THAT(s.Save(next, &warning), IsOk());
  EXPECT_THAT(warning, IsOk());
}

TEST_F(StoreTest, DiskFullHalfwayLeavesNoTrace) {
  FaultyFileSystem fs;
  Store s = newStore(&fs);
  ASSERT_THAT(s.Save(sample()), IsOk());
  std::string previous = ReadAll(path());
  fs.FullAfter(100);
  EXPECT_EQ(s.Save(sample()).code(), std::errc::no_space_on_device);
  EXPECT_EQ(ReadAll(path()), previous);
  EXPECT_EQ(ListDir(folder()), std::vector<std::string>{"config.json"});
}

// What would block the start for ever (a FIFO), never end (a link to /dev/zero) or fill the
// memory is unreadable: the defaults are used, the file is left as it is.
TEST_F(StoreTest, NoRegularFileOrAnOversizedOneIsUnreadable) {
  Store s = newStore();
  // Read whole, these would load as a slave configuration.
  auto padded = [](size_t size) {
    std::string text = R"({"mode":"slave"})";
    return text + std::string(size - text.size(), ' ');
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {"fifo", [&] { MakeFifo(path()); }, "open " + path() + ": keine reguläre Datei"},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path()); },
       "open " + path() + ": keine reguläre Datei"},
      {"2 MiB", [&] { WriteAll(path(), padded(2 << 20)); },
       "read " + path() + ": Datei ist größer als 1 MiB"},
      {"1 MiB and a byte", [&] { WriteAll(path(), padded((1 << 20) + 1)); },
       "read " + path() + ": Datei ist größer als 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    c.make();
    auto before = std::filesystem::symlink_status(path()).type();
    Store::Loaded loaded = WithoutWaitingOn<Store::Loaded>(path(), testsupport::kWriterEnd,
                                                           [&] { return s.Load(); });
    EXPECT_EQ(loaded.err.message(), "Konfiguration lesen: " + c.cause);
    EXPECT_EQ(loaded.cfg, Default());
    EXPECT_EQ(std::filesystem::symlink_status(path()).type(), before);
  }
  // A file of exactly the bound is read.
  std::filesystem::remove(path());
  WriteAll(path(), padded(1 << 20));
  auto [cfg, err, dropped] = s.Load();
  EXPECT_THAT(err, IsOk()) << err.message();
  EXPECT_EQ(cfg.Mode, "slave");
}

}  // namespace
}  // namespace orvitane::config
