#include "heartbeat/slave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "heartbeat/boot_label.h"
#include "slave_testutil.h"
#include "support/error_matchers.h"

namespace orvitane::heartbeat {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using namespace std::chrono_literals;
using slavetest::ManualClock;
using slavetest::Received;
using slavetest::ScriptedMaster;
using testutil::CallRecorder;
using testutil::LogCapture;
using testutil::WaitFor;

constexpr int64_t kOwnBoot = 1'700'000'000'000;

// A scripted master, a slave pointed at it, and everything the slave reports.
class SlaveHarness {
 public:
  SlaveOptions Options() {
    SlaveOptions o;
    o.MasterHost = "127.0.0.1";
    o.MasterPort = master.Port();
    o.ID = "slave-1";
    o.Interval = 10min;  // nothing but the first heartbeat unless a test asks for more
    o.Missed = 3;
    o.BootTime = FromUnixMillis(kOwnBoot);
    o.Logf = logs.Func();
    o.OnOffline = offline.Func();
    o.OnOnline = online.Func();
    o.OnReboot = reboot.Func();
    o.OnFirstAck = firstAck.Func();
    return o;
  }
  // Starts the slave and takes its first heartbeat, whose sender is where acks go.
  void Start(SlaveOptions o) {
    slave = NewSlave(std::move(o));
    ASSERT_THAT(slave->Start(), IsOk());
    auto first = master.Next();
    ASSERT_TRUE(first.has_value()) << "no heartbeat";
    slaveAddr = first->from;
    // The send is on the books (lastSend) before any ack is sent back.
    ASSERT_TRUE(WaitFor([&] { return slave->Snapshot().Sent >= 1; }));
  }
  bool WaitAcks(uint64_t n) {
    return WaitFor([&] { return slave->Snapshot().Acks >= n; });
  }

  ScriptedMaster master;
  LogCapture logs;
  CallRecorder<SlaveState> offline, online, reboot, firstAck;
  net::Endpoint slaveAddr;
  std::unique_ptr<Slave> slave;  // last: stopped before the rest goes away
};

TEST(SlaveState, JsonKeysInOrderAndOmissions) {
  SlaveState s;
  s.Master = "192.168.1.10:7777";
  s.ID = "s<1>";
  s.Connected = true;
  s.GotAck = true;
  s.LastAckMs = 5;
  s.LastSendMs = 4;
  s.RTTMs = 1;
  s.Sent = 7;
  s.Acks = 6;
  s.StartedAtMs = 2;
  s.IntervalMs = 5000;
  s.TimeoutMs = 15000;
  s.SilentMs = 3;
  s.BootTimeMs = 1000;
  s.MasterBootMs = 2000;
  s.IntervalFromMaster = true;
  s.Missed = 3;
  s.LastError = "kaputt";
  EXPECT_EQ(DumpJson(s.ToJson()),
            R"({"master":"192.168.1.10:7777","id":"s\u003c1\u003e","connected":true,)"
            R"("alerted":false,"gotAck":true,"lastAckMs":5,"lastSendMs":4,"rttMs":1,"sent":7,)"
            R"("acks":6,"startedAtMs":2,"intervalMs":5000,"timeoutMs":15000,"silentMs":3,)"
            R"("bootTimeMs":1000,"masterBootMs":2000,"intervalFromMaster":true,)"
            R"("missedBeats":3,"lastError":"kaputt"})");

  SlaveState empty;
  EXPECT_EQ(DumpJson(empty.ToJson()),
            R"({"master":"","id":"","connected":false,"alerted":false,"gotAck":false,)"
            R"("lastAckMs":0,"lastSendMs":0,"rttMs":0,"sent":0,"acks":0,"startedAtMs":0,)"
            R"("intervalMs":0,"timeoutMs":0,"silentMs":0,"intervalFromMaster":false,)"
            R"("missedBeats":0})");
}

TEST(SlaveOptionsDefaults, IntervalMissedAndCheckPeriod) {
  struct Case {
    std::chrono::nanoseconds interval;
    int64_t missed;
    int64_t wantIntervalMs, wantTimeoutMs;
    std::chrono::nanoseconds wantCheck;
  } cases[] = {
      {0s, 0, 5000, 15000, 1s},    {-1s, -2, 5000, 15000, 1s},  {2s, 4, 2000, 8000, 500ms},
      {200ms, 3, 200, 600, 100ms}, {100ms, 1, 100, 100, 100ms}, {10min, 3, 600000, 1800000, 1s},
  };
  for (const auto& c : cases) {
    SlaveOptions o;
    o.Interval = c.interval;
    o.Missed = c.missed;
    Slave s(o);
    SlaveState st = s.Snapshot();
    EXPECT_EQ(st.IntervalMs, c.wantIntervalMs) << c.interval.count();
    EXPECT_EQ(st.TimeoutMs, c.wantTimeoutMs) << c.interval.count();
    EXPECT_EQ(s.checkEvery(), c.wantCheck) << c.interval.count();
    EXPECT_FALSE(st.IntervalFromMaster);
  }
}

TEST(SlaveLifecycle, StartAndStopRules) {
  ScriptedMaster master;
  SlaveOptions o;
  o.MasterHost = "127.0.0.1";
  o.MasterPort = master.Port();

  // Stop before Start is harmless, and the engine then counts as stopped.
  Slave early(o);
  early.Stop();
  early.Stop();
  EXPECT_THAT(early.Start(), HasMessage("slave läuft bereits"));

  Slave s(o);
  ASSERT_THAT(s.Start(), IsOk());
  EXPECT_THAT(s.Start(), HasMessage("slave läuft bereits"));
  // Two callers at once: both return once the tasks have ended.
  std::thread other([&] { s.Stop(); });
  s.Stop();
  other.join();
  s.Stop();
  EXPECT_THAT(s.Start(), HasMessage("slave läuft bereits"));
  EXPECT_EQ(s.Snapshot().Master, master.Addr());  // a snapshot after Stop still works
}

TEST(SlaveLifecycle, MasterAddressResolution) {
  ScriptedMaster master;
  const int port = master.Port();
  struct Case {
    std::string host;
    std::function<Result<std::string>(const std::string&)> lookup;  // unset: the real one
    std::string wantErr;                                            // empty: resolves to 127.0.0.1
  } cases[] = {
      {"127.0.0.1", nullptr, ""},
      {"[127.0.0.1]", nullptr, ""},
      {"::ffff:127.0.0.1", nullptr, ""},
      {"[::ffff:127.0.0.1]", nullptr,
       "Master-Adresse [::ffff:127.0.0.1]:" + std::to_string(port) +
           ": address [[::ffff:127.0.0.1]]:" + std::to_string(port) +
           ": missing port in address"},
      {"fe80::1", nullptr,
       "Master-Adresse fe80::1:" + std::to_string(port) + ": fe80::1 ist keine IPv4-Adresse"},
      {"master.test",
       [](const std::string&) -> Result<std::string> { return std::string("127.0.0.1"); }, ""},
      {"[master.test]",
       [](const std::string& h) -> Result<std::string> {
         if (h == "master.test") return std::string("127.0.0.1");
         return Error("unbekannter Name " + h);
       },
       ""},
      {"v6only.test",
       [](const std::string& h) -> Result<std::string> {
         return Error("keine IPv4-Adresse für " + h + " gefunden");
       },
       "Master-Adresse v6only.test:" + std::to_string(port) +
           ": keine IPv4-Adresse für v6only.test gefunden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SlaveOptions o;
    o.MasterHost = c.host;
    o.MasterPort = port;
    o.Interval = 10min;
    o.Lookup = c.lookup;
    Slave s(o);
    Error err = s.Start();
    if (c.wantErr.empty()) {
      ASSERT_THAT(err, IsOk()) << err.message();
      EXPECT_EQ(s.Snapshot().Master, master.Addr());
      auto hb = master.Next();
      ASSERT_TRUE(hb.has_value());
    } else {
      EXPECT_EQ(err.message(), c.wantErr);
      ASSERT_NE(err.cause(), nullptr);  // the resolver's error stays testable
      SlaveState st = s.Snapshot();
      EXPECT_EQ(st.Master, "");
      EXPECT_EQ(st.Sent, 0u);
    }
  }
}

TEST(SlaveSend, FirstHeartbeatAtOnce) {
  SlaveHarness h;
  auto o = h.Options();
  h.slave = NewSlave(o);
  ASSERT_THAT(h.slave->Start(), IsOk());
  // With a 10 min interval only the immediate heartbeat can arrive in time.
  auto hb = h.master.Next();
  ASSERT_TRUE(hb.has_value());
  EXPECT_EQ(hb->msg.Type, "heartbeat");
  EXPECT_EQ(hb->msg.ID, "slave-1");
  EXPECT_EQ(hb->msg.BootMs, kOwnBoot);
  EXPECT_EQ(hb->msg.IntervalMs, 0);
  EXPECT_EQ(hb->from.addr, slavetest::kLoopback);

  ASSERT_TRUE(WaitFor([&] { return h.slave->Snapshot().Sent == 1; }));
  SlaveState st = h.slave->Snapshot();
  EXPECT_EQ(st.Master, h.master.Addr());
  EXPECT_GT(st.LastSendMs, 0);
  EXPECT_GT(st.StartedAtMs, 0);
  EXPECT_EQ(st.BootTimeMs, kOwnBoot);
  EXPECT_FALSE(st.GotAck);
  EXPECT_FALSE(st.Connected);
  EXPECT_EQ(st.LastAckMs, 0);
  EXPECT_EQ(h.logs.Count(Level::Info, "Slave \"slave-1\" gestartet – sende alle 10m0s an " +
                                          h.master.Addr() + " (Timeout 30m0s)"),
            1);
}

TEST(SlaveReceive, AdoptsMasterSettingsOnceAndSendsAtTheNewInterval) {
  SlaveHarness h;
  h.Start(h.Options());
  h.master.Ack(h.slaveAddr, 0, 2000, 4);
  const std::string line = "Einstellungen vom Master übernommen: Intervall 2s, Timeout 8s";
  ASSERT_TRUE(WaitFor([&] { return h.logs.Count(Level::Info, line) == 1; }));

  SlaveState st = h.slave->Snapshot();
  EXPECT_TRUE(st.IntervalFromMaster);
  EXPECT_EQ(st.Missed, 4);
  EXPECT_EQ(st.IntervalMs, 2000);
  EXPECT_EQ(st.TimeoutMs, 8000);
  EXPECT_EQ(h.slave->checkEvery(), 500ms);
  Json j = st.ToJson();
  EXPECT_EQ(j["intervalFromMaster"], true);
  EXPECT_EQ(j["missedBeats"], 4);

  // The old 10 min schedule is gone: two more heartbeats arrive well within the window.
  for (int i = 0; i < 2; ++i) {
    auto hb = h.master.Next(30s);
    ASSERT_TRUE(hb.has_value()) << "heartbeat " << i;
    h.master.Ack(hb->from, 0, 2000, 4);  // the same values again
  }
  ASSERT_TRUE(h.WaitAcks(3));
  h.slave->Stop();
  EXPECT_EQ(h.logs.Count(Level::Info, line), 1);
  EXPECT_EQ(h.logs.CountContaining("Einstellungen vom Master"), 1);
}

// What one ack's settings do to a slave with local settings of 10 min and 3 beats: partial
// settings fill in the local ones, and settings outside the bounds of our own configuration
// keep the current value and are warned about.
TEST(SlaveReceive, SettingsFromTheAck) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::string badInterval = "Intervall vom Master ignoriert: ";
  const std::string badMissed = "Anzahl verpasster Heartbeats vom Master ignoriert: ";
  struct Case {
    const char* name;
    int64_t intervalMs, missed;
    bool wantSynced;
    int64_t wantIntervalMs, wantMissed;
    std::string wantLine;  // empty: none
    std::vector<std::string> wantWarnings;
  } cases[] = {
      {"no settings", 0, 0, false, 600000, 3, "", {}},
      {"missed only", 0, 5, true, 600000, 5,
       "Einstellungen vom Master übernommen: Intervall 10m0s, Timeout 50m0s", {}},
      {"interval only", 2000, 0, true, 2000, 3,
       "Einstellungen vom Master übernommen: Intervall 2s, Timeout 6s", {}},
      {"same as local", 600000, 3, true, 600000, 3,
       "Einstellungen vom Master übernommen: Intervall 10m0s, Timeout 30m0s", {}},
      {"lower bounds", 1000, 1, true, 1000, 1,
       "Einstellungen vom Master übernommen: Intervall 1s, Timeout 1s", {}},
      {"upper bounds", 3600000, 100, true, 3600000, 100,
       "Einstellungen vom Master übernommen: Intervall 1h0m0s, Timeout 100h0m0s", {}},
      {"flood", 1, 3, true, 600000, 3,
       "Einstellungen vom Master übernommen: Intervall 10m0s, Timeout 30m0s",
       {badInterval + "1 ms (erlaubt: 1 bis 3600 s)"}},
      {"just below a second", 999, 0, false, 600000, 3, "",
       {badInterval + "999 ms (erlaubt: 1 bis 3600 s)"}},
      {"both above", 3600001, 101, false, 600000, 3, "",
       {badInterval + "3600001 ms (erlaubt: 1 bis 3600 s)",
        badMissed + "101 (erlaubt: 1 bis 100)"}},
      {"absurd", kMax, kMax, false, 600000, 3, "",
       {badInterval + std::to_string(kMax) + " ms (erlaubt: 1 bis 3600 s)",
        badMissed + std::to_string(kMax) + " (erlaubt: 1 bis 100)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlaveHarness h;
    h.Start(h.Options());
    h.master.Ack(h.slaveAddr, 0, c.intervalMs, c.missed);
    ASSERT_TRUE(h.WaitAcks(1));
    h.slave->Stop();  // the ack is fully handled once the tasks have ended
    SlaveState st = h.slave->Snapshot();
    EXPECT_EQ(st.IntervalFromMaster, c.wantSynced);
    EXPECT_EQ(st.IntervalMs, c.wantIntervalMs);
    EXPECT_EQ(st.Missed, c.wantMissed);
    EXPECT_EQ(st.TimeoutMs, c.wantIntervalMs * c.wantMissed);
    EXPECT_EQ(h.logs.CountContaining("Einstellungen vom Master"), c.wantLine.empty() ? 0 : 1);
    if (!c.wantLine.empty()) {
      EXPECT_EQ(h.logs.Count(Level::Info, c.wantLine), 1);
    }
    std::vector<std::string> warnings;
    for (const auto& l : h.logs.Lines()) {
      if (l.level == Level::Warn) warnings.push_back(l.msg);
    }
    EXPECT_EQ(warnings, c.wantWarnings);
  }
}

TEST(SlaveReceive, EachBadValueIsWarnedAboutOnce) {
  SlaveHarness h;
  h.Start(h.Options());
  for (int64_t interval : {1, 1, 2, 1}) h.master.Ack(h.slaveAddr, 0, interval, 0);
  ASSERT_TRUE(h.WaitAcks(4));
  h.slave->Stop();
  EXPECT_EQ(h.logs.CountContaining("Intervall vom Master ignoriert: 1 ms"), 1);
  EXPECT_EQ(h.logs.CountContaining("Intervall vom Master ignoriert: 2 ms"), 1);
  EXPECT_FALSE(h.slave->Snapshot().IntervalFromMaster);
  EXPECT_EQ(h.slave->Snapshot().IntervalMs, 600000);
}

TEST(SlaveReceive, DropsEverythingButAcksFromTheMastersAddressAndPort) {
  SlaveHarness h;
  h.Start(h.Options());

  // Same address, another port.
  ScriptedMaster stray;
  stray.Ack(h.slaveAddr, 111'000, 1234, 7);
  // From the master's port, but not an ack, undecodable, or too long for the buffer (its
  // first 2048 bytes alone would decode as a valid ack).
  auto hb = protocol::NewHeartbeat("x", 1, 222'000);
  hb.IntervalMs = 1234;
  h.master.SendRaw(h.slaveAddr, hb.Encode());
  h.master.SendRaw(h.slaveAddr, "kein json");
  std::string padded = ScriptedMaster::AckBytes(333'000, 4321, 9);
  padded.resize(3000, ' ');
  h.master.SendRaw(h.slaveAddr, padded);
  // Finally the one that counts; datagrams on loopback arrive in the order sent.
  h.master.Ack(h.slaveAddr, 444'000);

  ASSERT_TRUE(WaitFor([&] { return h.slave->Snapshot().MasterBootMs == 444'000; }));
  h.slave->Stop();
  SlaveState st = h.slave->Snapshot();
  EXPECT_EQ(st.Acks, 1u);
  EXPECT_FALSE(st.IntervalFromMaster);
  EXPECT_EQ(st.IntervalMs, 600000);
  EXPECT_EQ(h.logs.CountContaining("Einstellungen vom Master"), 0);
  EXPECT_EQ(h.reboot.Count(), 0u);
}

TEST(SlaveReceive, MasterReboot) {
  constexpr int64_t X = 1'600'000'000'000, Y = 1'600'000'360'000;
  struct Case {
    std::vector<int64_t> boots;
    bool wantReboot;
    int64_t wantMasterBoot;
  } cases[] = {
      {{0, X}, false, X},
      {{X, 0}, false, X},
      {{X, X}, false, X},
      {{X, Y}, true, Y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.boots));
    SlaveHarness h;
    h.Start(h.Options());
    for (int64_t b : c.boots) h.master.Ack(h.slaveAddr, b);
    ASSERT_TRUE(h.WaitAcks(c.boots.size()));
    h.slave->Stop();  // every handler, callbacks included, has run

    EXPECT_EQ(h.slave->Snapshot().MasterBootMs, c.wantMasterBoot);
    const std::string line =
        "Master " + h.master.Addr() + " wurde neu gestartet – letzter Boot: " + BootTimeLabel(Y);
    if (c.wantReboot) {
      EXPECT_EQ(h.logs.Count(Level::Warn, line), 1);
      auto states = h.reboot.Calls();
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[0].MasterBootMs, Y);
      EXPECT_EQ(states[0].Master, h.master.Addr());
      EXPECT_TRUE(states[0].GotAck);
    } else {
      EXPECT_EQ(h.logs.CountContaining("neu gestartet"), 0);
      EXPECT_EQ(h.reboot.Count(), 0u);
    }
  }
}

// The first ack of a run is reported once, a reboot (which a first ack cannot be) or not.
TEST(SlaveReceive, FirstAckOncePerRun) {
  constexpr int64_t X = 1'600'000'000'000, Y = 1'600'000'360'000;
  SlaveHarness h;
  h.Start(h.Options());
  EXPECT_EQ(h.firstAck.Count(), 0u);
  for (int64_t b : {X, Y, Y}) h.master.Ack(h.slaveAddr, b);
  ASSERT_TRUE(h.WaitAcks(3));
  h.slave->Stop();
  auto states = h.firstAck.Calls();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].GotAck);
  EXPECT_EQ(states[0].MasterBootMs, X);
  EXPECT_EQ(states[0].Master, h.master.Addr());
  EXPECT_EQ(h.reboot.Count(), 1u);
}

// Fails the first three sends, holds the fourth until released, then sends for real.
class FlakySend {
 public:
  std::function<Error(net::UdpSocket&, const net::Endpoint&, std::span<const uint8_t>)> Func() {
    return [this](net::UdpSocket& conn, const net::Endpoint& to, std::span<const uint8_t> data) {
      const int n = ++calls_;
      if (n <= 3) return Error("Netzwerk ist nicht erreichbar");
      if (n == 4) {
        std::unique_lock<std::mutex> lock(mu_);
        holding_ = true;
        cv_.notify_all();
        // Bounded, so a failing test cannot hang the engine's Stop.
        cv_.wait_for(lock, 60s, [this] { return released_; });
      }
      return conn.SendTo(to, data);
    };
  }
  bool WaitHolding() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [this] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::atomic<int> calls_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  bool released_ = false;
};

TEST(SlaveSend, FailuresLoggedOncePerRun) {
  FlakySend flaky;  // outlives the slave, whose send task may still be in it
  SlaveHarness h;
  auto o = h.Options();
  o.Interval = 50ms;
  o.Missed = 1000;  // no silence alerts in between
  o.SendTo = flaky.Func();
  h.slave = NewSlave(o);
  ASSERT_THAT(h.slave->Start(), IsOk());

  ASSERT_TRUE(flaky.WaitHolding());
  SlaveState st = h.slave->Snapshot();
  EXPECT_EQ(st.Sent, 3u);
  EXPECT_EQ(st.LastError, "Netzwerk ist nicht erreichbar");
  EXPECT_EQ(st.ToJson()["lastError"], "Netzwerk ist nicht erreichbar");
  EXPECT_EQ(
      h.logs.Count(Level::Warn, "Heartbeat senden fehlgeschlagen: Netzwerk ist nicht erreichbar"),
      1);
  EXPECT_EQ(h.logs.CountContaining("Heartbeat senden"), 1);

  flaky.Release();
  ASSERT_TRUE(WaitFor(
      [&] { return h.logs.Count(Level::Info, "Heartbeat senden funktioniert wieder") == 1; }));
  ASSERT_TRUE(WaitFor([&] { return h.slave->Snapshot().Sent >= 6; }));
  h.slave->Stop();
  st = h.slave->Snapshot();
  EXPECT_EQ(st.LastError, "");
  EXPECT_FALSE(st.ToJson().contains("lastError"));
  EXPECT_EQ(h.logs.CountContaining("Heartbeat senden fehlgeschlagen"), 1);
  EXPECT_EQ(h.logs.CountContaining("Heartbeat senden funktioniert wieder"), 1);
}

TEST(SlaveReceive, RoundTripFromTheLatestSendAndOnlyBelowTenSeconds) {
  ManualClock clock;
  SlaveHarness h;
  auto o = h.Options();
  o.Now = clock.Func();
  h.Start(o);  // the heartbeat is stamped at offset 0

  struct Step {
    std::chrono::nanoseconds arrival;
    int64_t wantRtt;
  } steps[] = {
      {500ms, 500},    // measured
      {10s, 500},      // 10 s is already too late
      {-1ms, 500},     // before the send: not a round trip
      {9999ms, 9999},  // just in time
      {12s, 9999},     // too late again
  };
  uint64_t acks = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.arrival.count());
    clock.Set(s.arrival);
    h.master.Ack(h.slaveAddr);
    ASSERT_TRUE(h.WaitAcks(++acks));
    SlaveState st = h.slave->Snapshot();
    EXPECT_EQ(st.RTTMs, s.wantRtt);
    EXPECT_EQ(st.LastAckMs, clock.WallMs(s.arrival));
    EXPECT_EQ(st.LastSendMs, clock.WallMs(0s));
  }
}

// Silence before the first ack, driven through evaluate with chosen times on a slave whose
// own check task has ended.
TEST(SlaveCheck, SilenceBeforeFirstAck) {
  ManualClock clock;
  SlaveHarness h;
  auto o = h.Options();
  o.Interval = 0s;  // the defaults: 5 s, 3 beats, 15 s timeout
  o.Missed = 0;
  o.Now = clock.Func();
  h.Start(o);
  h.slave->Stop();

  clock.Set(3s);
  SlaveState st = h.slave->Snapshot();
  EXPECT_FALSE(st.Connected);
  EXPECT_FALSE(st.GotAck);
  EXPECT_EQ(st.LastAckMs, 0);
  EXPECT_EQ(st.SilentMs, 3000);

  h.slave->evaluate(clock.Mono(15s));  // exactly the timeout: no alert
  EXPECT_EQ(h.offline.Count(), 0u);
  EXPECT_FALSE(h.slave->Snapshot().Alerted);

  h.slave->evaluate(clock.Mono(15s + 1ms));
  EXPECT_EQ(h.logs.Count(Level::Error,
                         "Master " + h.master.Addr() + " hat noch nicht geantwortet (Timeout 15s)"),
            1);
  auto states = h.offline.Calls();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].GotAck);
  EXPECT_TRUE(states[0].Alerted);
  EXPECT_FALSE(states[0].Connected);
  EXPECT_EQ(states[0].ToJson()["gotAck"], false);

  h.slave->evaluate(clock.Mono(1h));  // no repeats configured
  EXPECT_EQ(h.offline.Count(), 1u);
  EXPECT_EQ(h.online.Count(), 0u);
}

TEST(SlaveCheck, SilenceAfterAcks) {
  ManualClock clock;
  SlaveHarness h;
  auto o = h.Options();
  o.Interval = 5s;
  o.Now = clock.Func();
  h.Start(o);
  clock.Set(1s);
  h.master.Ack(h.slaveAddr);
  ASSERT_TRUE(h.WaitAcks(1));
  h.slave->Stop();

  h.slave->evaluate(clock.Mono(1s));
  EXPECT_TRUE(h.slave->Snapshot().Connected);  // reachable from the first check on
  h.slave->evaluate(clock.Mono(16s));          // exactly the timeout since the ack
  EXPECT_TRUE(h.slave->Snapshot().Connected);
  EXPECT_EQ(h.offline.Count(), 0u);

  h.slave->evaluate(clock.Mono(18500ms));
  EXPECT_EQ(h.logs.Count(Level::Error, "Master " + h.master.Addr() +
                                           " antwortet seit 17 s nicht mehr (Timeout 15s)"),
            1);
  auto states = h.offline.Calls();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].GotAck);
  EXPECT_FALSE(states[0].Connected);
  EXPECT_EQ(states[0].SilentMs, 17500);
}

TEST(SlaveCheck, RepeatsWhileSilent) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds repeat;
    std::vector<std::pair<std::chrono::nanoseconds, size_t>> checks;  // time, alerts so far
  } cases[] = {
      {"every 10 min",
       10min,
       {{16s, 1}, {16s + 10min - 1ms, 1}, {16s + 10min, 2}, {16s + 15min, 2}, {16s + 20min, 3}}},
      {"no repeats", 0s, {{16s, 1}, {16s + 10min, 1}, {16s + 20min, 1}}},
      {"negative", -1min, {{16s, 1}, {16s + 10min, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    SlaveHarness h;
    auto o = h.Options();
    o.Interval = 5s;
    o.RepeatEvery = c.repeat;
    o.Now = clock.Func();
    h.Start(o);
    h.slave->Stop();
    for (const auto& [at, want] : c.checks) {
      h.slave->evaluate(clock.Mono(at));
      EXPECT_EQ(h.offline.Count(), want) << at.count();
      EXPECT_EQ(h.logs.CountContaining("hat noch nicht geantwortet"), static_cast<int>(want));
    }
  }
}

// With RecoverBeats 3 a silent master is back at the check after the third ack of a row; a
// gap of more than one and a half intervals starts the row over, and a new boot time waits
// for the ack that completes it.
TEST(SlaveCheck, ReturnNeedsItsRowOfAcks) {
  constexpr int64_t X = 1'600'000'000'000, Y = 1'600'000'360'000;
  struct Case {
    const char* name;
    std::string steps;  // a: ack, A: ack with a new boot time, g: 10 s gap
    size_t online;
    size_t reboot;
    int held;  // rows begun short of the count: one info line each
  } cases[] = {
      {"two acks, then silent again", "aa", 0, 0, 1},
      {"three in a row", "aaa", 1, 0, 1},
      {"a gap breaks the row", "aagaa", 0, 0, 2},
      {"a gap breaks the row, which then completes", "aagaaa", 1, 0, 2},
      {"a new boot time is told with the last of the row", "AAA", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    SlaveHarness h;
    auto o = h.Options();
    o.Interval = 5s;
    o.RecoverBeats = 3;
    o.Now = clock.Func();
    h.Start(o);
    std::chrono::nanoseconds t = 1s;
    uint64_t acks = 0;
    auto ack = [&](int64_t boot) {
      clock.Set(t);
      h.master.Ack(h.slaveAddr, boot);
      ASSERT_TRUE(h.WaitAcks(++acks));
      h.slave->evaluate(clock.Mono(t));
    };
    ack(X);
    t += 16s;
    clock.Set(t);
    h.slave->evaluate(clock.Mono(t));
    ASSERT_EQ(h.offline.Count(), 1u);

    for (char step : c.steps) {
      t += step == 'g' ? 10s : 5s;
      if (step != 'g') ack(step == 'A' ? Y : X);
    }
    const bool back = c.online > 0;
    EXPECT_EQ(h.online.Count(), c.online);
    EXPECT_EQ(h.reboot.Count(), c.reboot);
    EXPECT_EQ(h.slave->Snapshot().Connected, back);
    EXPECT_EQ(h.slave->Snapshot().Alerted, !back);
    EXPECT_EQ(h.slave->Snapshot().MasterBootMs, c.reboot > 0 ? Y : X);
    EXPECT_EQ(h.logs.Count(Level::Info, "Master " + h.master.Addr() +
                                            " antwortet wieder – erreichbar nach 3 Antworten in Folge"),
              c.held);

    // Silent again: the standing alert carries on, no second first alarm.
    t += 16s;
    clock.Set(t);
    h.slave->evaluate(clock.Mono(t));
    EXPECT_EQ(h.offline.Count(), back ? 2u : 1u);
    h.slave->Stop();
  }
}

// The real check task: the master stays silent past the timeout, then answers.
TEST(SlaveCheck, ReportsSilenceThenReturnAtTheNextCheck) {
  SlaveHarness h;
  auto o = h.Options();
  o.Interval = 100ms;
  o.Missed = 3;
  h.Start(o);
  const std::string silentLine =
      "Master " + h.master.Addr() + " hat noch nicht geantwortet (Timeout 300ms)";
  const std::string backLine = "Master " + h.master.Addr() + " antwortet wieder";
  ASSERT_TRUE(WaitFor([&] { return h.logs.Count(Level::Error, silentLine) == 1; }));
  EXPECT_EQ(h.logs.CountContaining("antwortet wieder"), 0);

  // Answer every heartbeat until the return is reported.
  ASSERT_TRUE(WaitFor([&] {
    if (auto hb = h.master.Next(50ms)) h.master.Ack(hb->from);
    return h.logs.Count(Level::Success, backLine) >= 1;
  }));
  h.slave->Stop();
  EXPECT_LT(h.logs.IndexOf(silentLine), h.logs.IndexOf(backLine));
  auto back = h.online.Calls();
  ASSERT_GE(back.size(), 1u);
  EXPECT_FALSE(back[0].Alerted);
  EXPECT_TRUE(back[0].Connected);
  EXPECT_TRUE(back[0].GotAck);
  ASSERT_GE(h.offline.Count(), 1u);
  EXPECT_FALSE(h.offline.Calls()[0].GotAck);
}

}  // namespace
}  // namespace orvitane::heartbeat
