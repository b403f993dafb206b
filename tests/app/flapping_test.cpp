// A peer that comes and goes, with a real master engine on loopback and fake sound and mail:
// a return counts only after its row of heartbeats, and a flapping peer gets one alarm that
// says so, then none until it is stable. The end of the flapping is driven through its `now`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  auto t = newApp(dir, watchingLocalhost(port, Json{{"recoverBeats", 3}}),
                  [&](Options& o) { o.historyDir = dir.File("data"); });
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  ASSERT_THAT(app.Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Offline == 1; }));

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
  std::vector<std::string> subjects;
  for (const MailCall& m : t.rec->mails()) subjects.push_back(m.subject);
  EXPECT_THAT(subjects, ElementsAre("Heartbeat-Alarm: localhost (127.0.0.1) nicht erreichbar",
                                    "Heartbeat wiederhergestellt: pc-7 (127.0.0.1)"));
}

TEST(Flapping, OneAlarmThenSilenceUntilStable) {
  TempDir dir;
  const int port = freeUdpPort();
  auto t = newApp(dir, watchingLocalhost(port, Json{{"flapLimit", 4}, {"flapMinutes", 10}}),
                  [&](Options& o) { o.historyDir = dir.File("data"); });
  ASSERT_TRUE(t.app);
  App& app = *t.app;
  ASSERT_THAT(app.Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return app.CollectMetrics().Alerts.Offline == 1; }));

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
  std::vector<std::string> subjects;
  for (const MailCall& m : t.rec->mails()) subjects.push_back(m.subject);
  EXPECT_THAT(subjects, Contains("Heartbeat-Alarm: pc-7 (127.0.0.1) flattert"));
}

}  // namespace
}  // namespace orvitane::app
