// What the start finds in the place of its files: things that are no regular files or are
// far too large, and temporary files that a killed save left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/error_matchers.h"
#include "support/fifo.h"
#include "testutil.h"

namespace orvitane::app {
namespace {

using namespace apptest;  // NOLINT
using testsupport::IsOk;
using testsupport::kReaderEnd;
using testsupport::kWriterEnd;
using testsupport::MakeFifo;
using testsupport::WithoutWaitingOn;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Runs newApp inside WithoutWaitingOn with the FIFO's writer end, the side opposite to the start
// reading this path; configuration and tweak are passed through unchanged.
TestApp newAppWithoutWaiting(const std::string& fifo, const TempDir& dir,
                             const std::string& configJson = "",
                             std::function<void(Options&)> tweak = {}) {
  return WithoutWaitingOn<TestApp>(fifo, kWriterEnd,
                                   [&] { return newApp(dir, configJson, tweak); });
}

// The application goes, also when a FIFO is where its history would be written.
void endWithoutWaiting(const std::string& fifo, TestApp& t) {
  // Here the reader end is used, since the app writes its history while it is being destroyed by
  // the reset.
  WithoutWaitingOn<bool>(fifo, kReaderEnd, [&] {
    t.app.reset();
    return true;
  });
}

TEST(StartFiles, ConfigurationThatIsNoRegularFileOrTooLargeGivesTheDefaults) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string cause;  // after the path
  };
  // A FIFO and a link to a device are refused when the file is opened; the oversized file is
  // refused on reading, which the expected text below reflects.
  const Case cases[] = {
      {"fifo", [](const std::string& p) { MakeFifo(p); }, ": keine reguläre Datei"},
      {"link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       ": keine reguläre Datei"},
      {"2 MiB",
       [](const std::string& p) {
         // 2 << 20 is 2,097,152 spaces after valid JSON, well past the 1 MiB limit, so even its
         // "slave" mode must be ignored.
         writeFile(p, R"({"mode":"slave"})" + std::string(2 << 20, ' '));
       },
       ": Datei ist größer als 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("config.json");
    c.make(path);
    // symlink_status does not follow the link, so the link itself is recorded and must still be a
    // link after the start.
    const auto type = std::filesystem::symlink_status(path).type();
    TestApp t = newAppWithoutWaiting(path, dir);
    ASSERT_TRUE(t.app);
    const std::string op = std::string(c.name) == "2 MiB" ? "read " : "open ";
    EXPECT_THAT(logLines(*t.app),
                ElementsAre("error|Konfiguration konnte nicht geladen werden, verwende "
                            "Standardwerte: Konfiguration lesen: " +
                                op + path + c.cause,
                            "info|Konfiguration: " + path));
    // The defaults are in force, so the mode is master.
    EXPECT_EQ(t.app->State().Config.Mode, "master");
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), type) << "left as it is";
  }
}

TEST(StartFiles, HistoryThatIsAFifoLeavesTheProgramWithoutHistory) {
  TempDir dir;
  const std::string history = dir.File("data/history.jsonl");
  std::filesystem::create_directories(dir.File("data"));
  MakeFifo(history);
  // A master configuration with a free UDP port lets the watch start; the history folder is
  // pointed at the FIFO's folder.
  TestApp t = newAppWithoutWaiting(history, dir, DumpJson(masterConfig(freeUdpPort())),
                                    [&](Options& o) { o.historyDir = dir.File("data"); });
  ASSERT_TRUE(t.app);
  EXPECT_THAT(logLines(*t.app),
              ElementsAre("error|Verlauf lesen: open " + history +
                              ": keine reguläre Datei – Verlauf wird nicht gespeichert",
                          "info|Konfiguration: " + t.configPath));
  // The watch runs and is recorded in memory; nothing goes to the FIFO.
  ASSERT_THAT(t.app->Start(), IsOk());
  t.app->Stop();
  endWithoutWaiting(history, t);
  EXPECT_TRUE(std::filesystem::is_fifo(history));
}

// Sets the modification time five minutes back, so the start sees the file as an old leftover and
// not as a save still in progress.
void age(const std::string& path) {
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) - std::chrono::minutes(5));
}

TEST(StartFiles, LeftoversOfKilledSavesAreRemoved) {
  TempDir dir;
  const std::string data = dir.File("data");
  // The key's folder: the data folder of the private home of this test program.
  const std::string keyDir = std::string(std::getenv("XDG_DATA_HOME")) + "/Orvitane";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(keyDir);
  // Old temporary files from each folder the app saves into: configuration, sound, history and
  // key.
  const std::string stale[] = {
      dir.File("config-0123456789.json"),
      dir.File("alarm-sound-0000000001.tmp"),
      data + "/history-4294967296.tmp",
      keyDir + "/secret-0000000002.tmp",
  };
  const std::string kept[] = {
      dir.File("config-0000000003.json"),  // fresh: another copy may be saving
      dir.File("config-alt.json"),         // not our pattern
      dir.File("notes-0000000004.tmp"),
      data + "/config-0000000005.json",    // ours, but not made in this folder
  };
  // Every stale file gets contents shaped like a saved secret; kept files get a single byte.
  for (const std::string& p : stale) writeFile(p, "{\"password\":\"sealed:v1:...\"}");
  for (const std::string& p : kept) writeFile(p, "x");
  for (const std::string& p : stale) age(p);
  // Every kept file except the first is aged too, so only its name or its folder can keep it.
  for (const std::string& p : {kept[1], kept[2], kept[3]}) age(p);

  auto tweak = [&](Options& o) { o.historyDir = data; };
  TestApp t = newApp(dir, "", tweak);
  ASSERT_TRUE(t.app);
  // The count in the line equals the four stale files.
  EXPECT_THAT(logLines(*t.app), Contains("info|4 verwaiste temporäre Dateien entfernt"));
  for (const std::string& p : stale) EXPECT_FALSE(fileExists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(fileExists(p)) << p;
  t.app.reset();

  // Nothing left: no line.
  TestApp again = newApp(dir, "", tweak);
  ASSERT_TRUE(again.app);
  for (const std::string& line : logLines(*again.app)) {
    EXPECT_THAT(line, Not(::testing::HasSubstr("verwaiste"))) << line;
  }
}

}  // namespace
}  // namespace orvitane::app
