// Mutes and acknowledgements with real engines on loopback and fake sound and mail: an outage
// under a mute, maintenance for the whole program, mutes across a restart of the program,
// acknowledged outages and their repeats, and what is refused. Time beyond what the engines
// need is driven through the mute check's `now` and the watch's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/internal/mute_file.h"
#include "common/format.h"
#include "net/udp_socket.h"
#include "protocol/message.h"
#include "support/error_matchers.h"
#include "support/faulty_file_system.h"
#include "testutil.h"

namespace orvitane::app {
namespace {

using testsupport::IsOk;

using namespace apptest;  // NOLINT
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr int64_t kHourMs = 3600 * 1000;

// A master watching the given slaves, with sound, mail and recovery mails. A slave counts as
// silent after `missed` seconds; where one sends, three keep a slow machine from seeing gaps.
Json watching(int port, Json slaves, int64_t repeatMinutes = 0, int64_t missed = 1) {
  // The interval is 1 s, so `missed` beats also equals the seconds of silence; 3 × 1 s gives a 100
  // ms sender several beats per window.
  Json cfg = masterConfig(port, 1, missed);
  cfg["master"]["slaves"] = std::move(slaves);
  cfg["alerts"] = Json{{"audio", true},          {"mail", true},
                       {"notifyRecovery", true}, {"repeatMinutes", repeatMinutes},
                       {"mailSettings", mailAccount()}};
  return cfg;
}

// The application with its mutes and history in dir/data (never the shared test home).
TestApp newMutedApp(const TempDir& dir, const std::string& configJson,
                    std::function<void(Options&)> more = {}) {
  return newApp(dir, configJson, [&](Options& o) {
    o.historyDir = dir.File("data");
    // more runs after the history dir is set, so a test can add options or change that one too.
    if (more) more(o);
  });
}

// Heartbeats from 127.0.0.1 every 100 ms while it lives.
class Beating {
 public:
  // A constructor cannot return an error, so a failed bind aborts the test program.
  Beating(int port, std::string id) {
    auto sock = net::UdpSocket::Bind(0);
    if (!sock.ok()) std::abort();
    sock_ = std::move(*sock);
    // The jthread passes its stop token to the loop; destruction requests a stop and joins, so
    // beats end when the object goes.
    thread_ = std::jthread([this, port, id = std::move(id)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::string wire = protocol::NewHeartbeat(id, NowUnixMillis(), 1000000).Encode();
        (void)sock_->SendTo(net::Endpoint{kLoopback, static_cast<uint16_t>(port)},
                            std::span(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }

 private:
  std::unique_ptr<net::UdpSocket> sock_;
  std::jthread thread_;  // last: stopped before the socket goes
};

int countLines(App& app, const std::string& part) {
  int n = 0;
  // The bool adds 0 or 1, so a line counts once however often part occurs in it.
  for (const std::string& line : logLines(app)) n += line.find(part) != std::string::npos;
  return n;
}

// The history entries of one peer, oldest first, as "kind" with " muted" or " by WHO".
std::vector<std::string> historyOf(App& app, const std::string& addr) {
  std::vector<std::string> out;
  std::vector<history::Event> evs = app.History().Query(addr, 0, 100);
  // Query returns newest first; walking it in reverse gives oldest first, for example "offline
  // muted", then "online muted".
  for (auto it = evs.rbegin(); it != evs.rend(); ++it) {
    std::string line(history::KindName(it->Type));
    if (it->Muted) line += " muted";
    if (!it->By.empty()) line += " by " + it->By;
    out.push_back(line);
  }
  return out;
}

// Returns nullptr when the address has no entry. The pointer points into m, so callers passing a
// temporary use it in the same full expression.
const PeerMetrics* peerMetrics(const Metrics& m, const std::string& addr) {
  for (const PeerMetrics& p : m.Peers) {
    if (p.Addr == addr) return &p;
  }
  return nullptr;
}

TEST(Mutes, AnOutageUnderAMute) {
  struct Case {
    const char* name;
    bool cameBack;  // the slave returns before the mute ends
  };
  // Each case gets its own dir, port and app, so the two cases share no state.
  for (const Case c : {Case{"still offline when the mute ends: one alarm then", false},
                       Case{"back before the mute ends: no alarm at all", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int port = freeUdpPort();
    // missed is 3 because the second case has a sender, and three seconds hide gaps on a slow
    // machine.
    auto t = newMutedApp(dir, DumpJson(watching(port, Json::array({"localhost"}), 0, 3)));
    ASSERT_TRUE(t.app);
    App& app = *t.app;

    // The span is 60 minutes, with no end time and not until online; its computed end is read back
    // from State as UntilMs.
    ASSERT_THAT(app.SetMute("localhost", MuteSpan{60, std::nullopt, false}), IsOk());
    ASSERT_EQ(app.State().Mutes.size(), 1u);
    const Mute m = app.State().Mutes[0];
    EXPECT_EQ(m.Peer, "localhost");
    EXPECT_FALSE(m.UntilOnline);
    EXPECT_THAT(logLines(app),
                Contains("info|Alarme für localhost stumm bis " + FormatLocalDate(m.UntilMs)));

    ASSERT_THAT(app.Start(), IsOk());
    // The engine watches and logs as always.
    ASSERT_TRUE(waitFor([&] { return countLines(app, "error|Slave localhost") > 0; }));
    std::unique_ptr<Beating> beats;
    if (c.cameBack) {
      beats = std::make_unique<Beating>(port, "pc-7");
      // Both changes are recorded, each flagged muted; neither is counted as an alarm.
      ASSERT_TRUE(waitFor([&] { return historyOf(app, "127.0.0.1").size() >= 2; }));
      EXPECT_THAT(historyOf(app, "127.0.0.1"), ElementsAre("offline muted", "online muted"));
    } else {
      EXPECT_THAT(historyOf(app, "127.0.0.1"), ElementsAre("offline muted"));
    }
    const Metrics held = app.CollectMetrics();
    EXPECT_EQ(held.Alerts.Offline, 0u);
    EXPECT_EQ(held.Alerts.Online, 0u);
    ASSERT_NE(peerMetrics(held, "127.0.0.1"), nullptr);
    EXPECT_TRUE(peerMetrics(held, "127.0.0.1")->Muted);

    // Passing the mute's own end time ends it now. A peer still offline then gets its held alarm
    // once; one already back gets nothing.
    app.ExpireMutes(m.UntilMs);
    EXPECT_THAT(logLines(app), Contains("info|Alarme für localhost wieder aktiv"));
    EXPECT_TRUE(app.State().Mutes.empty());
    app.WaitAlertsIdle();
    if (c.cameBack) {
      EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 0u);
      EXPECT_TRUE(t.rec->mails().empty());
      EXPECT_TRUE(t.rec->alarms().empty());
      EXPECT_TRUE(t.rec->tests().empty()) << "no recovery tone either";
    } else {
      EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 1u);
      EXPECT_THAT(mailSubjects(*t.rec),
                  ElementsAre("Heartbeat-Alarm: localhost (127.0.0.1) nicht erreichbar"));
      EXPECT_EQ(t.rec->alarms().size(), 1u);
    }
    EXPECT_FALSE(peerMetrics(app.CollectMetrics(), "127.0.0.1")->Muted);
    // The sender stops before the app so no beats arrive during Stop.
    beats.reset();
    app.Stop();
  }
}

TEST(Mutes, MaintenanceHoldsBackEveryPeerAndEndsWithTheirAlarms) {
  TempDir dir;
  auto t = newMutedApp(dir, DumpJson(watching(freeUdpPort(), Json::array({"localhost", "127.0.0.2"}))));
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  const int64_t until = NowUnixMillis() + kHourMs;
  // An empty peer mutes every peer; here the end is an absolute time rather than a number of
  // minutes.
  ASSERT_THAT(app.SetMute("", MuteSpan{std::nullopt, until, false}), IsOk());
  EXPECT_THAT(logLines(app), Contains("info|Alarme für alle stumm bis " + FormatLocalDate(until)));
  EXPECT_THAT(app.State().Mutes, ElementsAre(Mute{"", until, false}));

  ASSERT_THAT(app.Start(), IsOk());
  ASSERT_TRUE(waitFor([&] {
    return countLines(app, "error|Slave localhost") > 0 && countLines(app, "error|Slave 127.0.0.2") > 0;
  }));
  const Metrics held = app.CollectMetrics();
  EXPECT_EQ(held.Alerts.Offline, 0u);
  for (const char* addr : {"127.0.0.1", "127.0.0.2"}) {
    ASSERT_NE(peerMetrics(held, addr), nullptr) << addr;
    EXPECT_TRUE(peerMetrics(held, addr)->Muted) << addr;
  }
  EXPECT_THAT(historyOf(app, "127.0.0.2"), ElementsAre("offline muted"));

  // One of them is known to be down: it stays quiet when the maintenance ends.
  ASSERT_THAT(app.Acknowledge("127.0.0.2", "192.0.2.9"), IsOk());
  app.ExpireMutes(until);
  EXPECT_THAT(logLines(app), Contains("info|Alarme für alle wieder aktiv"));
  app.WaitAlertsIdle();
  EXPECT_THAT(mailSubjects(*t.rec), ElementsAre("Heartbeat-Alarm: localhost (127.0.0.1) nicht erreichbar"));
  app.Stop();
}

TEST(Mutes, ClearingAMuteDuringTheOutageAlarmsAtOnce) {
  TempDir dir;
  auto t = newMutedApp(dir, DumpJson(watching(freeUdpPort(), Json::array({"localhost"}))));
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // A mute with no end time that lasts until the peer is online again.
  ASSERT_THAT(app.SetMute("localhost", MuteSpan{std::nullopt, std::nullopt, true}), IsOk());
  EXPECT_THAT(logLines(app), Contains("info|Alarme für localhost stumm bis wieder online"));
  ASSERT_THAT(app.Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return countLines(app, "error|Slave localhost") > 0; }));
  // The peer name is trimmed, so " localhost " lifts the mute set for "localhost".
  ASSERT_THAT(app.ClearMute(" localhost "), IsOk());
  // Lifting the mute while the peer is still offline sends its alarm at once rather than waiting
  // for a repeat.
  EXPECT_THAT(logLines(app), Contains("info|Alarme für localhost wieder aktiv"));
  app.WaitAlertsIdle();
  EXPECT_THAT(mailSubjects(*t.rec), ElementsAre("Heartbeat-Alarm: localhost (127.0.0.1) nicht erreichbar"));

  // Lifting a mute that is not there changes nothing and says nothing.
  const int lines = countLines(app, "wieder aktiv");
  ASSERT_THAT(app.ClearMute("localhost"), IsOk());
  EXPECT_EQ(countLines(app, "wieder aktiv"), lines);
  app.Stop();
}

TEST(Mutes, KeptAcrossARestartOfTheProgram) {
  TempDir dir;
  const std::string data = dir.File("data");
  std::vector<Mute> before;
  {
    // An empty config is enough; only the mute file in dir/data matters here.
    auto t = newMutedApp(dir, "");
    ASSERT_TRUE(t.app);
    ASSERT_THAT(t.app->SetMute("pc-1", MuteSpan{30, std::nullopt, false}), IsOk());
    ASSERT_THAT(t.app->SetMute("", MuteSpan{std::nullopt, std::nullopt, true}), IsOk());
    before = t.app->State().Mutes;
    ASSERT_EQ(before.size(), 2u);
  }
  // Each change rewrites the file, so after both mutes its contents equal the encoding of the list
  // in memory.
  EXPECT_EQ(readFile(data + "/mutes.json"), EncodeMutes(before));
  {
    auto t = newMutedApp(dir, "");
    ASSERT_TRUE(t.app);
    EXPECT_EQ(t.app->State().Mutes, before);
  }

  // A mute whose time passed while the program was not running ends at the start.
  writeFile(data + "/mutes.json", EncodeMutes({Mute{"pc-2", 1000, false}, Mute{"pc-3", 0, true}}));
  {
    auto t = newMutedApp(dir, "");
    ASSERT_TRUE(t.app);
    // waitFor because the past mute may end only after construction returns.
    ASSERT_TRUE(waitFor([&] { return countLines(*t.app, "info|Alarme für pc-2 wieder aktiv") == 1; }));
    EXPECT_THAT(t.app->State().Mutes, ElementsAre(Mute{"pc-3", 0, true}));
    EXPECT_TRUE(waitFor(
        [&] { return readFile(data + "/mutes.json") == EncodeMutes({Mute{"pc-3", 0, true}}); }));
  }

  // A damaged file: no mute, one warning, and the next change writes a whole file again.
  writeFile(data + "/mutes.json", "{\"mutes\":[{\"peer\":\"pc\"");
  {
    auto t = newMutedApp(dir, "");
    ASSERT_TRUE(t.app);
    EXPECT_TRUE(t.app->State().Mutes.empty());
    EXPECT_EQ(countLines(*t.app, "warn|Stummschaltungen konnten nicht gelesen werden, keine ist aktiv: "), 1);
    ASSERT_THAT(t.app->SetMute("pc-4", MuteSpan{5, std::nullopt, false}), IsOk());
    // The first save after the damage writes a complete, readable file again.
    EXPECT_EQ(readFile(data + "/mutes.json"), EncodeMutes(t.app->State().Mutes));
  }
}

TEST(Mutes, AFailedSaveChangesNothing) {
  TempDir dir;
  testsupport::FaultyFileSystem fs;
  auto t = newMutedApp(dir, "", [&](Options& o) { o.fs = &fs; });
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // Saves go through a rename, so failing every rename with EIO makes each save fail.
  fs.FailOn(testsupport::FaultyFileSystem::Op::kRename, EIO);
  Error err = app.SetMute("pc", MuteSpan{15, std::nullopt, false});
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.Is(kErrMutesNotSaved));
  EXPECT_THAT(err.message(), StartsWith("Stummschaltung konnte nicht gespeichert werden: "));
  // A failed save leaves the in-memory list unchanged and logs no "stumm bis" line.
  EXPECT_TRUE(app.State().Mutes.empty());
  EXPECT_EQ(countLines(app, "stumm bis"), 0);

  // kNone with 0 turns the faults off again.
  fs.FailOn(testsupport::FaultyFileSystem::Op::kNone, 0);
  ASSERT_THAT(app.SetMute("pc", MuteSpan{15, std::nullopt, false}), IsOk());
  const std::vector<Mute> saved = app.State().Mutes;
  fs.FailOn(testsupport::FaultyFileSystem::Op::kRename, EIO);
  // Lifting a mute needs the same save; when it fails, the mute stays and no "wieder aktiv" line
  // is written.
  EXPECT_TRUE(app.ClearMute("pc").Is(kErrMutesNotSaved));
  EXPECT_EQ(app.State().Mutes, saved);
  EXPECT_EQ(countLines(app, "wieder aktiv"), 0);
}

TEST(Mutes, RefusedRequests) {
  TempDir dir;
  // As many mutes as are kept.
  std::vector<Mute> full;
  // kMaxMutes entries lasting until online, so none of them expires during the test.
  for (size_t i = 0; i < kMaxMutes; ++i) full.push_back(Mute{"pc-" + std::to_string(i), 0, true});
  std::filesystem::create_directories(dir.File("data"));
  writeFile(dir.File("data") + "/mutes.json", EncodeMutes(full));
  auto t = newMutedApp(dir, "");
  ASSERT_TRUE(t.app);
  // These refusals come while the list is full, so their own messages show that peer and span are
  // checked before the limit.
  EXPECT_EQ(t.app->SetMute("pc 1", MuteSpan{5, std::nullopt, false}).message(),
            "ungültiger Peer \"pc 1\"");
  EXPECT_EQ(t.app->SetMute("pc", MuteSpan{}).message(), "minutes, until oder untilOnline fehlt");
  EXPECT_EQ(t.app->ClearMute("a/b").message(), "ungültiger Peer \"a/b\"");
  ASSERT_EQ(t.app->State().Mutes.size(), kMaxMutes);
  EXPECT_EQ(t.app->SetMute("one-more", MuteSpan{5, std::nullopt, false}).message(),
            "höchstens 1000 Stummschaltungen möglich");
  // Replacing pc-0 keeps the count at the limit, so it is allowed.
  EXPECT_THAT(t.app->SetMute("pc-0", MuteSpan{9, std::nullopt, false}), IsOk()) << "a replacement";
}

// The watch's clock, shifted by the test.
std::function<ClockReading()> shifted(std::shared_ptr<std::atomic<int64_t>> offsetMs) {
  return [offsetMs] {
    ClockReading c = ReadClocks();
    // Wall and monotonic time are shifted by the same amount, so the engine sees one consistent
    // jump.
    c.wall += Millis(offsetMs->load());
    c.mono += Millis(offsetMs->load());
    return c;
  };
}

TEST(Acknowledge, StopsTheRepeatsOfThisOutageButNotTheRecovery) {
  // Both runs use their own dir and app; only the acknowledgement differs between them.
  for (const bool acked : {false, true}) {
    SCOPED_TRACE(acked ? "acknowledged" : "not acknowledged");
    TempDir dir;
    const int port = freeUdpPort();
    auto offset = std::make_shared<std::atomic<int64_t>>(0);
    auto t = newMutedApp(dir, DumpJson(watching(port, Json::array({"localhost"}), 1, 3)),
                         [&](Options& o) { o.clock = shifted(offset); });
    ASSERT_TRUE(t.app);
    App& app = *t.app;
    ASSERT_THAT(app.Start(), IsOk());
    const std::string never = "Slave localhost (127.0.0.1) wurde seit dem Start nicht erreicht";
    ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Offline == 1; }));

    if (acked) {
      // kLocalCaller is recorded and logged as "lokal".
      ASSERT_THAT(app.Acknowledge("localhost", kLocalCaller), IsOk());
      EXPECT_THAT(logLines(app), Contains("info|Ausfall von localhost quittiert (lokal)"));
      EXPECT_THAT(historyOf(app, "127.0.0.1"), ElementsAre("offline", "ack by lokal"));
      State s = app.State();
      ASSERT_EQ(s.Acks.size(), 1u);
      EXPECT_EQ(s.Acks[0].Peer, "localhost");
      EXPECT_EQ(s.Acks[0].By, "lokal");
      const Json j = s.ToJson();
      // "acks" is the last key of the state JSON.
      EXPECT_EQ(std::prev(j.end()).key(), "acks");
      EXPECT_EQ(j["acks"][0]["peer"], "localhost");
      EXPECT_TRUE(peerMetrics(app.CollectMetrics(), "127.0.0.1")->Acknowledged);
      // A second acknowledgement of the same outage adds nothing.
      ASSERT_THAT(app.Acknowledge("localhost", "192.0.2.9"), IsOk());
      EXPECT_EQ(countLines(app, "quittiert"), 1);
    }

    // A minute on: the engine repeats its alarm.
    *offset += 61 * 1000;
    // 61 s is past the one-minute repeat. The engine logs the repeat in both runs; the
    // acknowledgement holds back only the alarm.
    ASSERT_TRUE(waitFor([&] { return countLines(app, never) >= 2; }));
    // Not acknowledged: the first alarm plus the repeat gives 2; acknowledged: the first alarm
    // alone gives 1.
    EXPECT_EQ(app.CollectMetrics().Alerts.Offline, acked ? 1u : 2u);

    // Back: the recovery alarm comes either way, and the acknowledgement is over.
    {
      // Beats last only for this block; when it closes they stop, and after three seconds the peer
      // is offline again.
      Beating beats(port, "pc-7");
      ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Online == 1; }));
    }
    // Recovery ends the acknowledgement, so the next outage is not covered by it.
    EXPECT_TRUE(app.State().Acks.empty());
    EXPECT_FALSE(peerMetrics(app.CollectMetrics(), "127.0.0.1")->Acknowledged);
    // The next outage alarms again.
    ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Offline == (acked ? 2u : 3u); }));
    app.Stop();
    app.WaitAlertsIdle();
  }
}

TEST(Acknowledge, OnlyAnOfflinePeerOfTheRunningWatch) {
  TempDir dir;
  // A minute before the slave counts as silent: it waits for its first heartbeat.
  auto t = newMutedApp(dir, DumpJson(watching(freeUdpPort(), Json::array({"localhost"}))));
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // With nothing running, every peer is unknown.
  EXPECT_EQ(app.Acknowledge("localhost", kLocalCaller).message(), "unbekannter Peer \"localhost\"")
      << "stopped";
  config::Config cfg = app.State().Config;
  cfg.IntervalSeconds = 60;
  ASSERT_THAT(app.UpdateConfig(cfg), IsOk());
  ASSERT_THAT(app.Start(), IsOk());
  struct Case {
    std::string peer;
    std::string message;
  };
  for (const Case& c : {Case{"", "Peer fehlt"}, Case{"  ", "Peer fehlt"},
                        Case{"localhost", "Peer \"localhost\" ist nicht offline"},
                        Case{"127.0.0.1", "unbekannter Peer \"127.0.0.1\""},
                        Case{"nobody", "unbekannter Peer \"nobody\""}}) {
    EXPECT_EQ(app.Acknowledge(c.peer, kLocalCaller).message(), c.message) << c.peer;
  }
  EXPECT_TRUE(app.State().Acks.empty());
  EXPECT_EQ(countLines(app, "quittiert"), 0);
  app.Stop();
}

TEST(Acknowledge, ASlaveAcknowledgesItsMaster) {
  TempDir dir;
  const int masterPort = freeUdpPort();  // nobody answers there
  Json cfg = Json::object();
  cfg["mode"] = "slave";
  cfg["intervalSeconds"] = 1;
  cfg["missedBeats"] = 1;
  cfg["slave"] = Json{{"masterHost", "127.0.0.1"}, {"masterPort", masterPort}, {"id", "pc-7"}};
  auto t = newMutedApp(dir, DumpJson(cfg));
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  // The master is muted by its configured host until it answers again.
  ASSERT_THAT(app.SetMute("127.0.0.1", MuteSpan{std::nullopt, std::nullopt, true}), IsOk());
  ASSERT_THAT(app.Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return app.State().Slave && app.State().Slave->Alerted; }));
  // The slave's history keys its master by host:port, not by host alone.
  const std::string addr = "127.0.0.1:" + std::to_string(masterPort);
  ASSERT_THAT(app.Acknowledge("127.0.0.1", "127.0.0.5"), IsOk());
  EXPECT_THAT(logLines(app), Contains("info|Ausfall von 127.0.0.1 quittiert (127.0.0.5)"));
  EXPECT_THAT(historyOf(app, addr), ElementsAre("offline muted", "ack by 127.0.0.5"));
  const Metrics m = app.CollectMetrics();
  ASSERT_EQ(m.Peers.size(), 1u);
  EXPECT_TRUE(m.Peers[0].Muted);
  EXPECT_TRUE(m.Peers[0].Acknowledged);
  // Only the configured master host names the peer; "master" is unknown.
  EXPECT_EQ(app.Acknowledge("master", kLocalCaller).message(), "unbekannter Peer \"master\"");
  app.Stop();
  // The outage happened under the mute, so no offline alarm was ever counted.
  EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 0u);
}

}  // namespace
}  // namespace orvitane::app
