// Start, stop, restart, auto-start and configuration updates with real engines on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/udp_socket.h"
#include "config/store.h"
#include "testutil.h"
#include "support/error_matchers.h"

namespace orvitane::app {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using ::testing::Not;

using namespace apptest;  // NOLINT
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The log lines after the one of construction (the path).
std::vector<std::string> linesAfterNew(App& app) {
  // Drops at most the first line, the path line logged by construction; std::min keeps an empty
  // log empty instead of erasing past its end.
  auto lines = logLines(app);
  lines.erase(lines.begin(), lines.begin() + std::min<size_t>(1, lines.size()));
  return lines;
}

// masterConfig(port, 60, 3) gives a 60 s interval and three missed beats, so the start line reads
// "Intervall 1m0s, Timeout 3m0s": 60 s × 3 = 180 s = 3m0s.
TEST(Lifecycle, StartRestartStopLines) {
  TempDir dir;
  const int port = freeUdpPort();
  auto t = newApp(dir, DumpJson(masterConfig(port, 60, 3)));
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // Before Start, construction logs exactly one line: the config path.
  EXPECT_THAT(logLines(app), ElementsAre("info|Konfiguration: " + t.configPath));
  EXPECT_EQ(app.ConfigPath(), t.configPath);

  ASSERT_THAT(app.Start(), IsOk()) << "start";
  const std::string started =
      "success|Überwachung gestartet (Modus master, Intervall 1m0s, Timeout 3m0s)";
  // Without the construction line, lines.back() must be the start line and nothing may follow it.
  auto lines = linesAfterNew(app);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), started);
  State s1 = app.State();
  EXPECT_TRUE(s1.Running);
  ASSERT_TRUE(s1.Master.has_value());
  EXPECT_EQ(s1.Master->ListenPort, port);
  EXPECT_GT(s1.StartedAtMs, 0);

  // A start while running restarts: stop line, then the start line; the start time renews.
  app.ClearLogs();
  // The logs were cleared just before, so front() is the stop line written by this restart and not
  // one left over from the first start.
  ASSERT_THAT(app.Start(), IsOk()) << "restart";
  lines = logLines(app);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "info|Überwachung gestoppt");
  EXPECT_EQ(lines.back(), started);
  const int64_t restartedAt = app.State().StartedAtMs;
  // GE rather than GT, because a restart within the same millisecond can renew the start time to
  // an equal value.
  EXPECT_GE(restartedAt, s1.StartedAtMs);

  app.ClearLogs();
  app.Stop();
  EXPECT_THAT(logLines(app), ElementsAre("info|Überwachung gestoppt"));
  app.Stop();  // nothing runs: nothing logged
  // Still a single line: the second Stop added nothing.
  EXPECT_THAT(logLines(app), ElementsAre("info|Überwachung gestoppt"));
  State s2 = app.State();
  EXPECT_FALSE(s2.Running);
  // A stop drops the master part of the state but leaves StartedAtMs as it was.
  EXPECT_FALSE(s2.Master.has_value());
  EXPECT_EQ(s2.StartedAtMs, restartedAt) << "a stop keeps the start time";
}

TEST(Lifecycle, RestartWhileAReportHoldsTheOldEngine) {
  // A report copies the engine, then detects the addresses, then takes the snapshot. Here the
  // detection blocks until released, so the report holds the running engine meanwhile.
  struct Gate {
    // The mutex guards all three flags and the condition variable waits on it. hold makes
    // detectLocal block, entered tells the test the reader is inside, and released lets the reader
    // go.
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false, entered = false, released = false;
  };
  auto gate = std::make_shared<Gate>();
  TempDir dir;
  // The Gate is shared through a shared_ptr, so the lambdas stored in Options keep it alive for as
  // long as the app holds them.
  auto t = newApp(dir, DumpJson(masterConfig(freeUdpPort())), [gate](Options& o) {
    o.detectLocal = [gate] {
      std::unique_lock<std::mutex> lock(gate->mu);
      // While hold is false, for example during Start, detection returns at once.
      if (gate->hold) {
        gate->entered = true;
        gate->cv.notify_all();
        // The predicate covers spurious wakeups and a release that happens before the wait begins.
        gate->cv.wait(lock, [&] { return gate->released; });
      }
      return LocalInfo{{"192.0.2.7"}, "testhost"};
    };
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    // Each call adds a minute, so readings go 1 min, 2 min, 3 min, and every earlier detection
    // already looks old when State asks again.
    o.monoNow = [ticks] { return MonoTime{} + std::chrono::minutes(++*ticks); };  // always stale
  });
  ASSERT_TRUE(t.app);
  ASSERT_THAT(t.app->Start(), IsOk());

  {
    std::lock_guard<std::mutex> lock(gate->mu);
    // hold is set only after Start, so Start's own detection is not blocked.
    gate->hold = true;
  }
  // This State call blocks inside detectLocal while it holds its copy of the running engine.
  std::thread reader([&] { (void)t.app->State(); });
  {
    std::unique_lock<std::mutex> lock(gate->mu);
    // The restart may begin only once the reader is inside detection, so the old engine is
    // certainly held.
    gate->cv.wait(lock, [&] { return gate->entered; });
  }
  Error restart;
  // Start runs on its own thread; if it waits for the held report, calling it here would block the
  // test before the gate is released.
  std::thread restarter([&] { restart = t.app->Start(); });
  // Give the restart time to reach the old engine, then let the report finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->hold = false;
    // released is set under the mutex before notify_all, so the waiting reader cannot miss it.
    gate->released = true;
  }
  gate->cv.notify_all();
  reader.join();
  restarter.join();
  // If the report's copy kept the old engine's socket open, the new engine could not bind the same
  // port and Start would fail.
  EXPECT_THAT(restart, IsOk()) << "the port was still held: " << restart.message();
  EXPECT_TRUE(t.app->State().Running);
  t.app->Stop();
}

TEST(Lifecycle, StartRefusedByValidationKeepsBareMessage) {
  TempDir dir;
  Json cfg = masterConfig(freeUdpPort());
  cfg["intervalSeconds"] = 5000;  // loads (loading only normalises), fails at start
  auto t = newApp(dir, DumpJson(cfg));
  ASSERT_TRUE(t.app);
  Error err = t.app->Start();
  // The returned error is the bare validation text; only LastError and the log carry the
  // "Konfiguration ungültig: " prefix.
  EXPECT_THAT(err, HasMessage("Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen"));
  State s = t.app->State();
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.LastError,
            "Konfiguration ungültig: Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen");
  EXPECT_EQ(logLines(*t.app).back(), "error|" + s.LastError);
}

TEST(Lifecycle, AutoStart) {
  TempDir dir;
  Json cfg = masterConfig(freeUdpPort());
  cfg["autoStart"] = true;
  {
    // The inner scope destroys this first app before a second one is built in the same dir with
    // the same port.
    auto t = newApp(dir, DumpJson(cfg));
    ASSERT_TRUE(t.app);
    EXPECT_TRUE(t.app->State().Running);
  }

  // An interval of 5000 is outside 1..3600, so this time the auto-start is refused.
  cfg["intervalSeconds"] = 5000;
  auto t = newApp(dir, DumpJson(cfg));
  ASSERT_TRUE(t.app) << "auto-start failure does not fail construction";
  EXPECT_FALSE(t.app->State().Running);
  // The order is path line, validation error, then the auto-start failure, which repeats the same
  // bare message.
  EXPECT_THAT(
      logLines(*t.app),
      ElementsAre("info|Konfiguration: " + t.configPath,
                  "error|Konfiguration ungültig: Heartbeat-Intervall muss zwischen 1 und 3600 "
                  "Sekunden liegen",
                  "error|Autostart fehlgeschlagen: Heartbeat-Intervall muss zwischen 1 und 3600 "
                  "Sekunden liegen"));
}

TEST(Lifecycle, DamagedFileLoadsDefaults) {
  TempDir dir;
  // A string where a number belongs makes the whole file unreadable, so every field falls back to
  // its default.
  auto t = newApp(dir, "{\"intervalSeconds\": \"fünf\"}");
  ASSERT_TRUE(t.app);
  auto lines = logLines(*t.app);
  ASSERT_EQ(lines.size(), 2u);
  // The load error is logged before the path line, the reverse of a normal start.
  EXPECT_THAT(lines[0], StartsWith("error|Konfiguration konnte nicht geladen werden, verwende "
                                   "Standardwerte: Konfiguration " +
                                   t.configPath + " ist beschädigt: "));
  EXPECT_EQ(lines[1], "info|Konfiguration: " + t.configPath);
  // 5 is the default interval, not anything read from the damaged file.
  EXPECT_EQ(t.app->State().Config.IntervalSeconds, 5);
  EXPECT_EQ(readFile(t.configPath), "{\"intervalSeconds\": \"fünf\"}") << "file untouched";
}

TEST(Lifecycle, StoreThatCannotBeCreatedFailsNew) {
  TempDir dir;
  writeFile(dir.File("blocker"), "x");
  Options o;
  // The parent "blocker" is a regular file, so the store cannot make its folder and App::New must
  // return an error.
  o.configPath = dir.File("blocker/config.json");  // its folder is a file
  // Log output is discarded; only the result of New is checked.
  o.out = [](std::string_view) {};
  auto app = App::New(std::move(o));
  EXPECT_THAT(app, Not(IsOk()));
}

// Reads the file back through a fresh Store, so the check sees what is on disk rather than the
// app's memory.
config::Config loadSaved(const std::string& path) {
  auto store = config::Store::New(path);
  EXPECT_THAT(store, IsOk());
  auto loaded = store->Load();
  EXPECT_THAT(loaded.err, IsOk()) << loaded.err.message();
  return loaded.cfg;
}

TEST(Lifecycle, UpdateWhileRunningWithPortTaken) {
  TempDir dir;
  auto t = newApp(dir, DumpJson(masterConfig(freeUdpPort())));
  ASSERT_TRUE(t.app);
  ASSERT_THAT(t.app->Start(), IsOk());

  // Binding port 0 lets the system choose a free port, which this socket then holds for the rest
  // of the test.
  auto holder = net::UdpSocket::Bind(0);  // another program holds this port
  ASSERT_THAT(holder, IsOk());
  const int taken = (*holder)->LocalPort();
  config::Config next = t.app->State().Config;
  next.Master.ListenPort = taken;
  t.app->ClearLogs();
  // The update saves first and restarts second; the new engine cannot bind the held port, so the
  // error combines both.
  Error err = t.app->UpdateConfig(next);
  ASSERT_THAT(err, Not(IsOk()));
  const std::string prefix = "Konfiguration gespeichert, Neustart fehlgeschlagen: ";
  ASSERT_THAT(err.message(), StartsWith(prefix));
  // What follows the prefix is the engine's own message, which must name the taken port and equal
  // LastError exactly.
  const std::string engineMsg = err.message().substr(prefix.size());
  EXPECT_THAT(engineMsg, HasSubstr(std::to_string(taken)));

  State s = t.app->State();
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.LastError, engineMsg);
  EXPECT_EQ(s.Config.Master.ListenPort, taken);
  EXPECT_EQ(loadSaved(t.configPath).Master.ListenPort, taken) << "saved";
  // The three lines confirm the order: save, stop of the old engine, then the failed start.
  EXPECT_THAT(logLines(*t.app),
              ElementsAre("info|Konfiguration gespeichert", "info|Überwachung gestoppt",
                          "error|" + engineMsg));
}

TEST(Lifecycle, UpdateWhileStoppedSavesWithoutStarting) {
  TempDir dir;
  auto t = newApp(dir, DumpJson(masterConfig(freeUdpPort())));
  ASSERT_TRUE(t.app);
  config::Config next = t.app->State().Config;
  next.IntervalSeconds = 7;
  // When nothing runs, an update only saves; it does not start a watch.
  ASSERT_THAT(t.app->UpdateConfig(next), IsOk());
  EXPECT_FALSE(t.app->State().Running);
  EXPECT_EQ(loadSaved(t.configPath).IntervalSeconds, 7);
  EXPECT_EQ(logLines(*t.app).back(), "info|Konfiguration gespeichert");
}

TEST(Lifecycle, UpdateValidatesBeforeNormalising) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    std::string want;
  };
  // Normalising would trim " master", so a refusal here shows validation runs first. For the zero
  // record, its empty mode is the first check to fail.
  const Case cases[] = {
      {"interval 0", [](config::Config& c) { c.IntervalSeconds = 0; },
       "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen"},
      {"mode with a blank", [](config::Config& c) { c.Mode = " master"; },
       "ungültiger Modus (erwartet: master oder slave)"},
      {"zero record", [](config::Config& c) { c = config::Config{}; },
       "ungültiger Modus (erwartet: master oder slave)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto t = newApp(dir);
    ASSERT_TRUE(t.app);
    config::Config next = t.app->State().Config;
    c.edit(next);
    const size_t before = logLines(*t.app).size();
    EXPECT_EQ(t.app->UpdateConfig(next).message(), c.want) << c.name;
    // newApp(dir) writes no config file, so a refused update must leave the path missing.
    EXPECT_FALSE(fileExists(t.configPath)) << c.name << ": nothing saved";
    EXPECT_EQ(logLines(*t.app).size(), before) << c.name << ": nothing logged";
    EXPECT_TRUE(t.app->State().LastError.empty()) << c.name;
  }
}

TEST(Lifecycle, PasswordRules) {
  TempDir dir;
  Json cfg = masterConfig(freeUdpPort());
  auto t = newApp(dir, DumpJson(cfg));
  ASSERT_TRUE(t.app);
  App& app = *t.app;

  struct Step {
    const char* name;
    std::string password;
    bool clear;
    std::string want;  // stored afterwards
  };
  // The steps run in order on one app, and each result depends on what the step before stored: an
  // empty password keeps the old one, and ClearPassword wins over a new one.
  const Step steps[] = {
      {"set", "geheim-1", false, "geheim-1"},
      {"empty keeps", "", false, "geheim-1"},
      {"replace", "geheim-2", false, "geheim-2"},
      {"clear", "", true, ""},
      {"clear wins over a new one", "geheim-3", true, ""},
      {"set again", "geheim-4", false, "geheim-4"},
  };
  for (const Step& st : steps) {
    config::Config next = app.State().Config;  // as the page sends it: no password
    next.Alerts.MailSettings.Password = st.password;
    next.Alerts.MailSettings.ClearPassword = st.clear;
    ASSERT_THAT(app.UpdateConfig(next), IsOk()) << st.name;
    EXPECT_EQ(loadSaved(t.configPath).Alerts.MailSettings.Password, st.want) << st.name;

    const std::string file = readFile(t.configPath);
    // The clear flag is only a request and is never written to the file.
    EXPECT_EQ(file.find("clearPassword"), std::string::npos) << st.name;
    if (!st.want.empty()) {
      // The stored password must not appear in the file as plain text.
      EXPECT_EQ(file.find(st.want), std::string::npos) << st.name << ": never in clear";
    } else {
      EXPECT_EQ(file.find("\"password\""), std::string::npos) << st.name;
    }
    State s = app.State();
    // State reports only whether a password is set and always returns the password field empty.
    EXPECT_EQ(s.MailPasswordSet, !st.want.empty()) << st.name;
    EXPECT_TRUE(s.Config.Alerts.MailSettings.Password.empty()) << st.name;
    const std::string body = DumpJson(s.ToJson());
    EXPECT_EQ(body.find("\"password\""), std::string::npos) << st.name;
    EXPECT_EQ(body.find("clearPassword"), std::string::npos) << st.name;
    EXPECT_EQ(body.find("geheim"), std::string::npos) << st.name;
  }
}

}  // namespace
}  // namespace orvitane::app
