// Engine events reaching the alert manager: roles, targets, detail texts and the per-slave
// switch, with real engines on loopback and fake sound and mail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "app/internal/alert_texts.h"
#include "common/clock.h"
#include "net/udp_socket.h"
#include "heartbeat/boot_label.h"
#include "protocol/message.h"
#include "testutil.h"
#include "support/error_matchers.h"

namespace orvitane::app {
namespace {

using testsupport::IsOk;

using namespace apptest;  // NOLINT
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint32_t kLoopback = 0x7f000001;

TEST(AlertTexts, TargetsAndDetails) {
  config::Config cfg = config::Default();  // 5 s, 3 beats
  heartbeat::PeerInfo p;
  p.Addr = "192.168.1.20";

  p.ID = "";
  EXPECT_EQ(peerTarget(p), "192.168.1.20");
  p.ID = "192.168.1.20";
  EXPECT_EQ(peerTarget(p), "192.168.1.20") << "an ID equal to the address";
  p.ID = "lager-pc";
  EXPECT_EQ(peerTarget(p), "lager-pc (192.168.1.20)");

  p.Seen = false;
  EXPECT_EQ(peerDetail(p, cfg),
            "Seit dem Start wurde kein Heartbeat empfangen (Intervall 5 s, Timeout 15 s).");
  p.Seen = true;
  p.SilentMs = 15999;
  EXPECT_EQ(peerDetail(p, cfg), "Seit 15 s kein Heartbeat (Intervall 5 s, Timeout 15 s).");

  heartbeat::SlaveState s;
  s.Master = "192.168.1.10:7777";
  s.IntervalMs = 5000;
  s.TimeoutMs = 15000;
  s.SilentMs = 20500;
  EXPECT_EQ(masterTarget(s), "Master 192.168.1.10:7777");
  EXPECT_EQ(slaveDetail(s),
            "Der Master hat seit dem Start nicht geantwortet (Intervall 5 s, Timeout 15 s).");
  s.GotAck = true;
  EXPECT_EQ(slaveDetail(s),
            "Seit 20 s keine Antwort vom Master (Intervall 5 s, Timeout 15 s).");
}

bool hasMail(const Recorder& rec, const std::string& subject) {
  for (const auto& m : rec.mails()) {
    if (m.subject == subject) return true;
  }
  return false;
}

MailCall mailWith(const Recorder& rec, const std::string& subject) {
  for (const auto& m : rec.mails()) {
    if (m.subject == subject) return m;
  }
  return {};
}

// A master watching "localhost", with a 1 s timeout and mail on.
Json watchedMaster(int port, Json disabledAlerts = Json::array()) {
  Json cfg = masterConfig(port, 1, 1);
  cfg["master"]["slaves"] = Json::array({"localhost"});
  cfg["master"]["disabledAlerts"] = std::move(disabledAlerts);
  cfg["alerts"]["mail"] = true;
  cfg["alerts"]["mailSettings"] = mailAccount();
  return cfg;
}

void sendHeartbeat(net::UdpSocket& from, int port, const std::string& id, int64_t boot) {
  std::string wire = protocol::NewHeartbeat(id, NowUnixMillis(), boot).Encode();
  ASSERT_TRUE(from.SendTo(net::Endpoint{kLoopback, static_cast<uint16_t>(port)},
                          std::span(reinterpret_cast<const uint8_t*>(wire.data()), wire.size())).ok());
}

TEST(Events, MasterOfflineOnlineRebootReachTheAlerts) {
  TempDir dir;
  const int port = freeUdpPort();
  auto t = newApp(dir, DumpJson(watchedMaster(port)));
  ASSERT_TRUE(t.app);
  ASSERT_THAT(t.app->Start(), IsOk());

  // Never heard: offline with the start text; the configured entry names it until it sends.
  const std::string offline = "Heartbeat-Alarm: localhost (127.0.0.1) nicht erreichbar";
  ASSERT_TRUE(waitFor([&] { return hasMail(*t.rec, offline); }));
  MailCall m = mailWith(*t.rec, offline);
  EXPECT_THAT(m.body, HasSubstr("Rolle:      Master\n"));
  EXPECT_THAT(m.body, HasSubstr("Ziel:       localhost (127.0.0.1)\n"));
  EXPECT_THAT(m.body, HasSubstr("Details:    Seit dem Start wurde kein Heartbeat empfangen "
                                "(Intervall 1 s, Timeout 1 s).\n"));
  EXPECT_TRUE(waitFor([&] { return !t.rec->alarms().empty(); })) << "the alarm sound";

  // It sends: back online under its own ID.
  auto sock = net::UdpSocket::Bind(0);
  ASSERT_THAT(sock, IsOk());
  const std::string online = "Heartbeat wiederhergestellt: lager-pc (127.0.0.1)";
  ASSERT_TRUE(waitFor([&] {
    sendHeartbeat(**sock, port, "lager-pc", 1000000);
    return hasMail(*t.rec, online);
  }));
  EXPECT_THAT(mailWith(*t.rec, online).body,
              HasSubstr("Details:    Der Slave sendet wieder Heartbeats.\n"));

  // A new boot time: the reboot text with the label of the reported boot.
  const int64_t boot = 1700000000000;
  const std::string reboot = "Neustart erkannt: lager-pc (127.0.0.1)";
  ASSERT_TRUE(waitFor([&] {
    sendHeartbeat(**sock, port, "lager-pc", boot);
    return hasMail(*t.rec, reboot);
  }));
  EXPECT_THAT(mailWith(*t.rec, reboot).body,
              HasSubstr("Details:    Der Slave wurde neu gestartet. Letzter Boot: " +
                        heartbeat::BootTimeLabel(boot) + ".\n"));
  t.app->Stop();
  t.app->WaitAlertsIdle();
}

TEST(Events, DisabledAlertsMatchTheKeyCaseSensitively) {
  struct Case {
    const char* name;
    Json disabled;
    bool alerts;
  };
  const Case cases[] = {
      {"exact key", Json::array({"localhost"}), false},
      {"other case", Json::array({"LOCALHOST"}), true},
      {"the address is not the key", Json::array({"127.0.0.1"}), true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto t = newApp(dir, DumpJson(watchedMaster(freeUdpPort(), c.disabled)));
    ASSERT_TRUE(t.app);
    ASSERT_THAT(t.app->Start(), IsOk());
    // The engine logs the offline event itself before it calls back.
    ASSERT_TRUE(waitFor([&] {
      for (const auto& e : t.app->State().Logs) {
        if (e.Level == "error" && e.Msg.find("localhost") != std::string::npos) return true;
      }
      return false;
    })) << c.name;
    t.app->Stop();  // the callback has returned once the engine's tasks have ended
    t.app->WaitAlertsIdle();
    EXPECT_EQ(!t.rec->mails().empty(), c.alerts) << c.name;
    EXPECT_EQ(!t.rec->alarms().empty(), c.alerts) << c.name;
  }
}

TEST(Events, SwitchingAlertsOffTakesEffectWithoutRestart) {
  TempDir dir;
  Json cfg = watchedMaster(freeUdpPort());
  cfg["intervalSeconds"] = 3;
  cfg["missedBeats"] = 2;  // 6 s before the slave counts as silent
  auto t = newApp(dir, DumpJson(cfg));
  ASSERT_TRUE(t.app);
  ASSERT_THAT(t.app->Start(), IsOk());
  const int64_t startedAt = t.app->State().StartedAtMs;
  t.app->ClearLogs();
  ASSERT_THAT(t.app->SetSlaveAlerts("localhost", false), IsOk());
  EXPECT_EQ(t.app->State().StartedAtMs, startedAt);
  EXPECT_TRUE(t.app->State().Running);

  ASSERT_TRUE(waitFor([&] {
    for (const auto& e : t.app->State().Logs) {
      if (e.Level == "error") return true;
    }
    return false;
  }));
  const auto lines = logLines(*t.app);
  EXPECT_THAT(lines, Contains("warn|Alarme für Slave localhost deaktiviert"));
  EXPECT_THAT(lines, Not(Contains("info|Überwachung gestoppt"))) << "no restart";
  t.app->Stop();
  t.app->WaitAlertsIdle();
  EXPECT_TRUE(t.rec->mails().empty());
  EXPECT_TRUE(t.rec->alarms().empty());
}

TEST(Events, SlaveOfflineBeforeAnyAckThenOnline) {
  TempDir slaveDir;
  TempDir masterDir;
  const int masterPort = freeUdpPort();
  Json cfg = Json::object();
  cfg["mode"] = "slave";
  cfg["intervalSeconds"] = 1;
  cfg["missedBeats"] = 1;
  cfg["slave"] = Json{{"masterHost", "127.0.0.1"}, {"masterPort", masterPort}, {"id", "pc-7"}};
  cfg["alerts"] = Json{{"audio", true}, {"mail", true}, {"repeatMinutes", 0},
                       {"mailSettings", mailAccount()}};
  auto slave = newApp(slaveDir, DumpJson(cfg));
  ASSERT_TRUE(slave.app);
  ASSERT_THAT(slave.app->Start(), IsOk());
  ASSERT_TRUE(slave.app->State().Slave.has_value());

  const std::string target = "Master 127.0.0.1:" + std::to_string(masterPort);
  const std::string offline = "Heartbeat-Alarm: " + target + " nicht erreichbar";
  ASSERT_TRUE(waitFor([&] { return hasMail(*slave.rec, offline); }));
  MailCall m = mailWith(*slave.rec, offline);
  EXPECT_THAT(m.body, HasSubstr("Rolle:      Slave\n"));
  EXPECT_THAT(m.body, HasSubstr("Ziel:       " + target + "\n"));
  EXPECT_THAT(m.body, HasSubstr("Details:    Der Master hat seit dem Start nicht geantwortet "
                                "(Intervall 1 s, Timeout 1 s).\n"));

  // A master appears on that port: the slave hears its acks again.
  auto master = newApp(masterDir, DumpJson(masterConfig(masterPort, 1, 3)));
  ASSERT_TRUE(master.app);
  ASSERT_THAT(master.app->Start(), IsOk());
  const std::string online = "Heartbeat wiederhergestellt: " + target;
  ASSERT_TRUE(waitFor([&] { return hasMail(*slave.rec, online); }));
  EXPECT_THAT(mailWith(*slave.rec, online).body,
              HasSubstr("Details:    Der Master antwortet wieder.\n"));
  slave.app->Stop();
  master.app->Stop();
  slave.app->WaitAlertsIdle();
  master.app->WaitAlertsIdle();
}

// Pushes name the peer of each role: a master's slave by its ID (or the configured entry
// before it sends) and address, a slave's master by its configured host and the address in
// use; the offline push tells the silence so far, the recovery the outage that ended.
TEST(Events, PushesNameThePeerOfEachRole) {
  auto pushOf = [](const Recorder& rec, alert::PushEvent event) -> std::optional<PushCall> {
    for (const PushCall& p : rec.pushes()) {
      if (p.msg.event == event) return p;
    }
    return std::nullopt;
  };
  const Json push = Json::array({Json{{"url", "https://ntfy.example.org/alarm"}, {"format", "ntfy"}}});
  TempDir masterDir;
  const int port = freeUdpPort();
  Json mcfg = watchedMaster(port);
  mcfg["alerts"]["mail"] = false;
  mcfg["alerts"]["push"] = push;
  auto master = newApp(masterDir, DumpJson(mcfg));
  ASSERT_TRUE(master.app);
  ASSERT_THAT(master.app->Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return pushOf(*master.rec, alert::PushEvent::kOffline).has_value(); }));
  PushCall off = *pushOf(*master.rec, alert::PushEvent::kOffline);
  EXPECT_EQ(off.target.Url, "https://ntfy.example.org/alarm");
  EXPECT_EQ(off.msg.role, "Master");
  EXPECT_EQ(off.msg.peer, "localhost");
  EXPECT_EQ(off.msg.address, "127.0.0.1");
  EXPECT_EQ(off.msg.target, "localhost (127.0.0.1)");
  EXPECT_TRUE(off.msg.outageMs.has_value());

  auto sock = net::UdpSocket::Bind(0);
  ASSERT_THAT(sock, IsOk());
  ASSERT_TRUE(waitFor([&] {
    sendHeartbeat(**sock, port, "lager-pc", 1000000);
    return pushOf(*master.rec, alert::PushEvent::kOnline).has_value();
  }));
  PushCall on = *pushOf(*master.rec, alert::PushEvent::kOnline);
  EXPECT_EQ(on.msg.peer, "lager-pc");
  EXPECT_EQ(on.msg.address, "127.0.0.1");
  ASSERT_TRUE(on.msg.outageMs.has_value());
  EXPECT_GE(*on.msg.outageMs, *off.msg.outageMs) << "the outage lasted at least as long as reported";

  // The same master, watched by a slave: the slave's pushes name it by its configured host.
  TempDir slaveDir;
  Json scfg = Json::object();
  scfg["mode"] = "slave";
  scfg["intervalSeconds"] = 1;
  scfg["missedBeats"] = 1;
  const int silentPort = freeUdpPort();
  scfg["slave"] = Json{{"masterHost", "localhost"}, {"masterPort", silentPort}, {"id", "pc-7"}};
  scfg["alerts"] = Json{{"audio", false}, {"mail", false}, {"repeatMinutes", 0}, {"push", push}};
  auto slave = newApp(slaveDir, DumpJson(scfg));
  ASSERT_TRUE(slave.app);
  ASSERT_THAT(slave.app->Start(), IsOk());
  ASSERT_TRUE(waitFor([&] { return pushOf(*slave.rec, alert::PushEvent::kOffline).has_value(); }));
  PushCall soff = *pushOf(*slave.rec, alert::PushEvent::kOffline);
  EXPECT_EQ(soff.msg.role, "Slave");
  EXPECT_EQ(soff.msg.peer, "localhost");
  EXPECT_EQ(soff.msg.address, "127.0.0.1:" + std::to_string(silentPort));
  EXPECT_EQ(soff.msg.subject, "Heartbeat-Alarm: Master 127.0.0.1:" + std::to_string(silentPort) +
                                  " nicht erreichbar");
  master.app->Stop();
  slave.app->Stop();
  master.app->WaitAlertsIdle();
  slave.app->WaitAlertsIdle();
}

// The boot time is read once per process: a restart of the watch (every saved change) must not
// show the peers a new boot time, even when the boot clock reads a second later by then.
TEST(Events, RestartsKeepTheBootTimeOfTheProcess) {
  TempDir masterDir;
  TempDir slaveDir;
  std::atomic<int64_t> reads{0};
  auto ticking = [&](Options& o) {
    o.bootClock = [&] { return FromUnixMillis(1'700'000'000'000 + 1000 * reads++); };
  };
  auto peer = net::UdpSocket::Bind(0);
  ASSERT_THAT(peer, IsOk());

  // The boot time in the next datagram that reaches the peer socket.
  auto nextBoot = [&](const std::function<void()>& poke) -> int64_t {
    std::vector<uint8_t> buf(2048);
    for (int i = 0; i < 100; ++i) {
      poke();
      auto got = (*peer)->Receive(buf);
      if (!got.ok()) return -1;
      auto msg = protocol::Decode(
          std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
      if (msg.ok()) return msg->BootMs;
    }
    return -1;
  };

  // A master answers with its boot time, before and after a restart.
  const int port = freeUdpPort();
  auto master = newApp(masterDir, DumpJson(masterConfig(port, 1, 3)), ticking);
  ASSERT_TRUE(master.app);
  ASSERT_THAT(master.app->Start(), IsOk());
  auto heartbeat = [&] { sendHeartbeat(**peer, port, "pc", 1); };
  const int64_t boot = master.app->State().BootTimeMs;
  EXPECT_EQ(nextBoot(heartbeat), boot);
  config::Config next = master.app->State().Config;
  next.IntervalSeconds = 2;
  ASSERT_THAT(master.app->UpdateConfig(next), IsOk());
  EXPECT_EQ(nextBoot(heartbeat), boot);
  EXPECT_EQ(master.app->State().BootTimeMs, boot);
  master.app->Stop();

  // A slave sends its boot time, before and after a restart.
  Json cfg = masterConfig(freeUdpPort(), 1, 3);
  cfg["mode"] = "slave";
  cfg["slave"] = Json{{"masterHost", "127.0.0.1"}, {"masterPort", (*peer)->LocalPort()}};
  auto slave = newApp(slaveDir, DumpJson(cfg), ticking);
  ASSERT_TRUE(slave.app);
  ASSERT_THAT(slave.app->Start(), IsOk());
  const int64_t slaveBoot = slave.app->State().BootTimeMs;
  EXPECT_EQ(nextBoot([] {}), slaveBoot);
  next = slave.app->State().Config;
  next.IntervalSeconds = 2;
  ASSERT_THAT(slave.app->UpdateConfig(next), IsOk());
  // The first one may still come from the engine before the restart.
  EXPECT_EQ(nextBoot([] {}), slaveBoot);
  EXPECT_EQ(nextBoot([] {}), slaveBoot);
  slave.app->Stop();
}

}  // namespace
}  // namespace orvitane::app
