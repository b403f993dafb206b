// A peer that comes and goes, with a real master engine on loopback and fake sound and mail:
// a return counts only after its row of heartbeats, and a flapping peer gets one alarm that
// says so, then none until it is stable. The end of the flapping is driven through its `now`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "net/udp_socket.h"
#include "protocol/message.h"
#include "support/error_matchers.h"
#include "testutil.h"

namespace orvitane::app {
namespace {

using namespace apptest;  // NOLINT
using testsupport::IsOk;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kMinuteMs = 60 * 1000;

// A master watching localhost, silent after one second, with sound, mail and recovery mails
// and the given alert settings on top.
std::string watchingLocalhost(int port, Json alerts) {
  Json cfg = masterConfig(port, 1, 1);
  cfg["master"]["slaves"] = Json::array({"localhost"});
  Json a = Json{{"audio", true},
                {"mail", true},
                {"notifyRecovery", true},
                {"repeatMinutes", 0},
                {"mailSettings", mailAccount()}};
  for (auto& [key, value] : alerts.items()) a[key] = value;
  cfg["alerts"] = std::move(a);
  return DumpJson(cfg);
}

// Heartbeats from 127.0.0.1, one at a time, as the test asks.
class Slave {
 public:
  explicit Slave(int port) : port_(port) {
    auto sock = net::UdpSocket::Bind(0);
    if (!sock.ok()) std::abort();
    sock_ = std::move(*sock);
  }
  // count heartbeats, 200 ms apart: well inside the one-second pace.
  void Beat(int count = 1) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string wire = protocol::NewHeartbeat("pc-7", NowUnixMillis(), 1000000).Encode();
      (void)sock_->SendTo(net::Endpoint{0x7f000001, static_cast<uint16_t>(port_)},
                          std::span(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()));
    }
  }

 private:
  int port_;
  std::unique_ptr<net::UdpSocket> sock_;
};

// A master on loopback that answers every heartbeat while `answering` is set.
class Master {
 public:
  Master() {
    auto sock = net::UdpSocket::Bind(0);
    if (!sock.ok()) std::abort();
    sock_ = std::move(*sock);
    thread_ = std::jthread([this] {
      std::vector<uint8_t> buf(2048);
      const std::string ack = protocol::NewAck("master", NowUnixMillis(), 1000000).Encode();
      for (;;) {
        auto got = sock_->Receive(buf);
        if (!got.ok()) {
          if (got.error().Is(net::kErrClosed)) return;
          continue;
        }
        if (!answering) continue;
        (void)sock_->SendTo(got->from, std::span(reinterpret_cast<const uint8_t*>(ack.data()),
                                                 ack.size()));
      }
    });
  }
  ~Master() {
    sock_->Close();
    thread_.join();
  }
  int Port() const { return sock_->LocalPort(); }

  std::atomic<bool> answering{false};

 private:
  std::unique_ptr<net::UdpSocket> sock_;
  std::jthread thread_;
};

// The watch of localhost with those alert settings, started, with the first alarm of a
// slave not heard since the start raised.
TestApp startedWatch(const TempDir& dir, int port, Json alerts) {
  TestApp t = newApp(dir, watchingLocalhost(port, std::move(alerts)),
                     [&](Options& o) { o.historyDir = dir.File("data"); });
  if (!t.app) return t;
  EXPECT_THAT(t.app->Start(), IsOk());
  EXPECT_TRUE(waitFor([&] { return t.app->CollectMetrics().Alerts.Offline == 1; }));
  return t;
}

std::vector<std::string> historyKinds(App& app) {
  std::vector<std::string> out;
  std::vector<history::Event> evs = app.History().Query("127.0.0.1", 0, 100);
  for (auto it = evs.rbegin(); it != evs.rend(); ++it) {
    out.emplace_back(history::KindName(it->Type));
  }
  return out;
}

int countLines(App& app, const std::string& part) {
  int n = 0;
  for (const std::string& line : logLines(app)) n += line.find(part) != std::string::npos;
  return n;
}

TEST(RecoverBeats, TwoHeartbeatsThenSilentAgainAreNoReturn) {
  TempDir dir;
  const int port = freeUdpPort();
  auto t = startedWatch(dir, port, Json{{"recoverBeats", 3}});
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  ASSERT_EQ(app.CollectMetrics().Alerts.Offline, 1u);

  Slave slave(port);
  slave.Beat(2);
  ASSERT_TRUE(waitFor([&] { return countLines(app, "erreichbar nach 3 Heartbeats in Folge") == 1; }));
  // Silent long enough for the check to see it, and to break the row.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  State s = app.State();
  ASSERT_TRUE(s.Master.has_value());
  ASSERT_EQ(s.Master->Peers.size(), 1u);
  EXPECT_FALSE(s.Master->Peers[0].Online);
  EXPECT_TRUE(s.Master->Peers[0].Alerted);
  EXPECT_EQ(app.CollectMetrics().Alerts.Online, 0u);
  EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 1u) << "the same outage";
  EXPECT_THAT(historyKinds(app), ElementsAre("offline"));

  // A whole row: back, with its recovery alarm.
  slave.Beat(3);
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Online == 1; }));
  EXPECT_THAT(historyKinds(app), ElementsAre("offline", "online"));
  EXPECT_EQ(countLines(app, "erreichbar nach 3 Heartbeats in Folge"), 2);
  app.Stop();
  app.WaitAlertsIdle();
  const std::vector<std::string> subjects = mailSubjects(*t.rec);
  EXPECT_THAT(subjects, ElementsAre("Heartbeat-Alarm: localhost (127.0.0.1) nicht erreichbar",
                                    "Heartbeat wiederhergestellt: pc-7 (127.0.0.1)"));
}

TEST(Flapping, OneAlarmThenSilenceUntilStable) {
  TempDir dir;
  const int port = freeUdpPort();
  auto t = startedWatch(dir, port, Json{{"flapLimit", 4}, {"flapMinutes", 10}});
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  ASSERT_EQ(app.CollectMetrics().Alerts.Offline, 1u);

  // Four changes alarm as always: offline, back, offline, back.
  Slave slave(port);
  slave.Beat();
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Online == 1; }));
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Offline == 2; }));
  slave.Beat();
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Online == 2; }));
  EXPECT_TRUE(app.State().Flapping.empty());
  EXPECT_FALSE(app.State().ToJson().contains("flapping"));

  // The fifth: the flapping alarm instead of its own.
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Flapping == 1; }));
  EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 2u);
  EXPECT_THAT(logLines(app),
              Contains("warn|Slave pc-7 (127.0.0.1) flattert – Alarme ruhen, bis er 10 min lang "
                       "stabil ist"));
  State s = app.State();
  ASSERT_EQ(s.Flapping.size(), 1u);
  EXPECT_EQ(s.Flapping[0].Peer, "localhost");
  const Json j = s.ToJson();
  EXPECT_EQ(std::prev(j.end()).key(), "flapping");
  EXPECT_EQ(j["flapping"][0]["peer"], "localhost");

  // Then silence, however often it comes and goes; the history keeps every change.
  slave.Beat();
  ASSERT_TRUE(waitFor([&] { return historyKinds(app).size() == 6; }));
  ASSERT_TRUE(waitFor([&] { return historyKinds(app).size() == 7; }));
  EXPECT_THAT(historyKinds(app), ElementsAre("offline", "online", "offline", "online", "offline",
                                             "online", "offline"));
  const Metrics held = app.CollectMetrics();
  EXPECT_EQ(held.Alerts.Offline, 2u);
  EXPECT_EQ(held.Alerts.Online, 2u);
  EXPECT_EQ(held.Alerts.Flapping, 1u);

  // Not yet stable for ten minutes: still flapping. Then, still offline: one alarm.
  const int64_t now = NowUnixMillis();
  app.SettleFlaps(now + 9 * kMinuteMs);
  EXPECT_EQ(app.State().Flapping.size(), 1u);
  app.SettleFlaps(now + 10 * kMinuteMs);
  EXPECT_THAT(logLines(app), Contains("info|localhost flattert nicht mehr"));
  EXPECT_THAT(app.State().Flapping, IsEmpty());
  EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 3u);
  app.Stop();
  app.WaitAlertsIdle();
  const std::vector<std::string> subjects = mailSubjects(*t.rec);
  EXPECT_THAT(subjects, Contains("Heartbeat-Alarm: pc-7 (127.0.0.1) flattert"));
}

// On a slave the rule watches its master: silent since the start, then answering, is two
// changes; with a limit of 1 the return raises the flapping alarm instead of its own.
TEST(Flapping, ASlavesMaster) {
  TempDir dir;
  Master master;
  Json cfg = Json::object();
  cfg["mode"] = "slave";
  cfg["intervalSeconds"] = 1;
  cfg["missedBeats"] = 1;
  cfg["slave"] = Json{{"masterHost", "127.0.0.1"}, {"masterPort", master.Port()}, {"id", "pc-7"}};
  cfg["alerts"] = Json{{"audio", true},          {"mail", true},
                       {"notifyRecovery", true}, {"repeatMinutes", 0},
                       {"flapLimit", 1},         {"flapMinutes", 1},
                       {"mailSettings", mailAccount()}};
  auto t = newApp(dir, DumpJson(cfg), [&](Options& o) { o.historyDir = dir.File("data"); });
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  ASSERT_THAT(app.Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Offline == 1; }));
  master.answering = true;
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Flapping == 1; }));
  const std::string name = "127.0.0.1:" + std::to_string(master.Port());
  EXPECT_THAT(logLines(app), Contains("warn|Master " + name +
                                      " flattert – Alarme ruhen, bis er 1 min lang stabil ist"));
  ASSERT_EQ(app.State().Flapping.size(), 1u);
  EXPECT_EQ(app.State().Flapping[0].Peer, "127.0.0.1");
  EXPECT_EQ(app.CollectMetrics().Alerts.Online, 0u);

  // Silent again: held back. Stable for the minute while offline: its one alarm.
  master.answering = false;
  ASSERT_TRUE(waitFor([&] { return app.State().Slave && app.State().Slave->Alerted; }));
  EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 1u);
  app.SettleFlaps(NowUnixMillis() + kMinuteMs);
  EXPECT_THAT(logLines(app), Contains("info|127.0.0.1 flattert nicht mehr"));
  EXPECT_EQ(app.CollectMetrics().Alerts.Offline, 2u);
  app.Stop();
  app.WaitAlertsIdle();
  const std::vector<std::string> subjects = mailSubjects(*t.rec);
  ASSERT_EQ(subjects.size(), 2u) << "the second offline mail is within the spacing";
  EXPECT_THAT(subjects[1], ::testing::EndsWith(" flattert"));
}

}  // namespace
}  // namespace orvitane::app
