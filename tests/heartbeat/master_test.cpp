/*
 * Exercises the heartbeat master through its public surface, using a Harness that starts it on an
 * ephemeral loopback port with a one-hour interval, a fake resolver and recorders for every
 * callback. TestSlave sockets send datagrams from chosen loopback addresses, and each test checks
 * the log lines, callbacks, Snapshot, JSON and Stats that result. Because the interval is so long,
 * the supervision task never alerts by itself. Tests instead call checkPeers and retryUnresolved
 * directly with monotonic times they compute, often taken from MasterTestPeer, which makes
 * timeouts, repeats and resolve retries exact to the millisecond. Some tests also replace the
 * clock through MasterOptions::Now so that wall and monotonic readings can move apart.
 */
#include "heartbeat/master.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/stop_signal.h"
#include "net/udp_socket.h"
#include "heartbeat/boot_label.h"
#include "heartbeat/master_testutil.h"
#include "support/error_matchers.h"

namespace orvitane::heartbeat {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using namespace std::chrono_literals;
using mastertest::FakeResolver;
using mastertest::TestSlave;
using testutil::CallRecorder;
using testutil::LogCapture;
using testutil::LogLine;
using testutil::WaitFor;

// Used only as the master's boot time, which the ack echoes back in its boot field.
constexpr int64_t kMasterBoot = 1'700'000'000'000;
// Two distinct nonzero slave boot times, so that sending X and then Y counts as a changed known
// boot time.
constexpr int64_t kBootX = 1'690'000'000'000;
constexpr int64_t kBootY = 1'690'000'100'000;

// One engine on 127.0.0.1 with a port chosen by the system, its log and its callbacks.
struct Harness {
  // Holds every log line with its level, in order, for exact comparison.
  LogCapture logs;
  // One recorder per callback, read through Count and Calls to see which events fired and with
  // which PeerInfo.
  CallRecorder<PeerInfo> offline, online, reboot, first;
  // Only names given to Set resolve. Any other name fails with a no-such-host error, and Calls
  // counts the lookups made for each name.
  FakeResolver resolver;
  std::unique_ptr<Master> master;
  // Set from LocalPort after Start, because ListenPort 0 lets the system choose the port.
  int port = 0;

  // Long intervals by default so that the supervision task never alerts on its own; tests
  // drive checkPeers with their own times.
  MasterOptions Options(std::vector<std::string> expected = {},
                        std::vector<std::string> ignore = {}) {
    MasterOptions o;
    o.ListenPort = 0;
    o.Expected = std::move(expected);
    o.Ignore = std::move(ignore);
    // Timeout is Interval times Missed, so 1 h × 3 = 3 h, which appears as 3h0m0s in the log and
    // as 10'800'000 in the snapshot.
    o.Interval = 1h;
    o.Missed = 3;
    o.BootTime = FromUnixMillis(kMasterBoot);
    o.Logf = logs.Func();
    o.OnOffline = offline.Func();
    o.OnOnline = online.Func();
    o.OnReboot = reboot.Func();
    o.OnFirst = first.Func();
    o.Lookup = resolver.Func();
    return o;
  }
  // A failing ASSERT here ends only this helper. The failure is still recorded, but the calling
  // test keeps running.
  void Start(MasterOptions o) {
    master = NewMaster(std::move(o));
    Error err = master->Start();
    ASSERT_THAT(err, IsOk()) << err.message();
    port = master->LocalPort();
    ASSERT_NE(port, 0);
  }
  // Linear search of a fresh snapshot by address. Returns nullopt for senders that are never
  // tracked, such as disabled ones.
  std::optional<PeerInfo> Peer(const std::string& addr) {
    for (const auto& p : master->Snapshot().Peers) {
      if (p.Addr == addr) return p;
    }
    return std::nullopt;
  }
};

TEST(Master, FirstHeartbeatWithEmptyListAndExactAck) {
  Harness h;
  MasterOptions o = h.Options();
  // Zero for both Interval and Missed falls back to 5 s and 3 beats, which gives intervalMs 5000
  // in the ack and a 15 s timeout in the start line.
  o.Interval = 0s;  // defaults: 5 s and 3 beats
  o.Missed = 0;
  h.Start(o);
  TestSlave slave;
  slave.SendHeartbeat(h.port, "pc-1", 1000);
  auto ack = slave.Receive();
  ASSERT_TRUE(ack.has_value());
  auto decoded = protocol::Decode(*ack);
  ASSERT_THAT(decoded, IsOk()) << *ack;
  // The ack's ts cannot be known in advance, so it is taken from the decoded ack itself.
  // Everything else, key order included, must match byte for byte.
  EXPECT_EQ(*ack, fmt::format(R"({{"v":1,"type":"ack","id":"master","ts":{},"boot":{},)"
                              R"("intervalMs":5000,"missed":3}})",
                              decoded->SentAt, kMasterBoot));

  // With an empty expected list, the start line announces that every heartbeat is accepted, and
  // the first heartbeat is logged at success level.
  EXPECT_EQ(h.logs.Lines(),
            (std::vector<LogLine>{
                {Level::Info, fmt::format("Master gestartet auf UDP-Port {} – Slave-Liste leer, "
                                          "alle Heartbeats werden akzeptiert (Timeout 15s)",
                                          h.port)},
                {Level::Success, "Erster Heartbeat von Slave pc-1 (127.0.0.1)"},
            }));
  auto p = h.Peer("127.0.0.1");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->ID, "pc-1");
  EXPECT_EQ(p->Key, "127.0.0.1");
  // An empty list makes every sender count as expected. After a single beat, FirstSeenMs equals
  // LastSeenMs.
  EXPECT_TRUE(p->Expected && p->Seen && p->Online);
  EXPECT_FALSE(p->Alerted);
  EXPECT_EQ(p->BootMs, 1000);
  EXPECT_GT(p->LastSeenMs, 0);
  EXPECT_EQ(p->FirstSeenMs, p->LastSeenMs);

  // A sender without ID is named by its address.
  TestSlave anonymous("127.0.0.2");
  anonymous.Beat(h.port, "", 0);
  // An empty ID makes the label fall back to the sender's address.
  EXPECT_EQ(h.logs.Count(Level::Success, "Erster Heartbeat von Slave 127.0.0.2 (127.0.0.2)"), 1);
  // First heartbeats raise only OnFirst, never online, offline or reboot.
  EXPECT_EQ(h.online.Count() + h.offline.Count() + h.reboot.Count(), 0u);
  ASSERT_EQ(h.first.Count(), 2u);
  EXPECT_EQ(h.first.Calls()[0].ID, "pc-1");
  EXPECT_EQ(h.first.Calls()[1].Addr, "127.0.0.2");
  // A second beat from a known address does not call OnFirst again.
  anonymous.Beat(h.port, "", 0);
  EXPECT_EQ(h.first.Count(), 2u);
}

// The engine reads time only through its clock seam: what it records and reports follows it.
TEST(Master, TimesComeFromTheClockSeam) {
  Harness h;
  std::mutex mu;
  // Monotonic time starts at the epoch plus 1 h, so that later offsets stay positive.
  ClockReading clock{FromUnixMillis(1'700'000'000'000), MonoTime{} + 1h};
  auto o = h.Options();
  o.Now = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return clock;
  };
  h.Start(o);
  EXPECT_EQ(h.master->Snapshot().StartedAtMs, 1'700'000'000'000);
  TestSlave slave;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Both clocks advance by 5 s before the beat, so LastSeenMs records wall start + 5000 ms.
    clock.wall += 5s;
    clock.mono += 5s;
  }
  slave.Beat(h.port, "pc", kBootX);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Only monotonic time moves here. SilentMs becomes 2500 while LastSeenMs keeps the wall time
    // of the beat.
    clock.mono += 2500ms;
  }
  auto p = h.Peer("127.0.0.1");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->LastSeenMs, 1'700'000'005'000);
  EXPECT_EQ(p->SilentMs, 2500);
  // The Now lambda refers to mu and clock, which are destroyed before h. Stopping here keeps the
  // background task from reading them after they are gone.
  h.master->Stop();
}

TEST(Master, UnlistedSenderWarnedOnce) {
  Harness h;
  h.Start(h.Options({"127.0.0.5"}));
  TestSlave slave;
  slave.Beat(h.port, "pc", 0);
  slave.Beat(h.port, "pc", 0);
  // Two beats produce only one warning about the unlisted sender.
  EXPECT_EQ(h.logs.Lines(),
            (std::vector<LogLine>{
                {Level::Info, "Erwarte Slave 127.0.0.5 (127.0.0.5)"},
                {Level::Info, fmt::format("Master gestartet auf UDP-Port {}, 1 aktive(r) "
                                          "Slave(s), 0 deaktiviert, Timeout 3h0m0s",
                                          h.port)},
                {Level::Warn, "Heartbeat von nicht konfiguriertem Slave pc (127.0.0.1) – nicht "
                              "in der Slave-Liste"},
            }));
  auto p = h.Peer("127.0.0.1");
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->Expected);
  // The unlisted sender is still tracked and shown online, but Expected is false.
  EXPECT_TRUE(p->Online);

  // Never supervised, whatever its silence.
  h.master->checkPeers(MonoClock::now() + 1000h);
  ASSERT_EQ(h.offline.Count(), 1u);  // the listed one that never sent
  EXPECT_EQ(h.offline.Calls()[0].Addr, "127.0.0.5");
}

TEST(Master, DisabledAddressIsAnsweredWithoutTrace) {
  Harness h;
  h.resolver.Set("pc-off", "127.0.0.1");
  h.Start(h.Options({"127.0.0.5", "pc-off"}, {"pc-off", "127.0.0.9"}));
  // A name in both lists is resolved once, and the ignore list wins.
  EXPECT_EQ(h.resolver.Calls("pc-off"), 1);  // in both lists: resolved once, as disabled
  auto lines = h.logs.Lines();
  // The four lines are the one expected entry, the two disabled entries and the start line with 1
  // active and 2 disabled.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (LogLine{Level::Info, "Erwarte Slave 127.0.0.5 (127.0.0.5)"}));
  EXPECT_EQ(lines[1], (LogLine{Level::Info, "Slave pc-off (127.0.0.1) ist deaktiviert – "
                                         "Heartbeats werden ignoriert"}));
  EXPECT_EQ(lines[2], (LogLine{Level::Info, "Slave 127.0.0.9 (127.0.0.9) ist deaktiviert – "
                                         "Heartbeats werden ignoriert"}));
  EXPECT_EQ(lines[3].msg, fmt::format("Master gestartet auf UDP-Port {}, 1 aktive(r) Slave(s), "
                                      "2 deaktiviert, Timeout 3h0m0s",
                                      h.port));

  TestSlave slave;
  slave.Beat(h.port, "pc", kBootX);
  slave.Beat(h.port, "pc", kBootY);
  // Beats from a disabled address add no log line, no peer and no callback. The single remaining
  // peer is the listed address that never sent.
  EXPECT_EQ(h.logs.Size(), 4u);
  EXPECT_FALSE(h.Peer("127.0.0.1").has_value());
  EXPECT_EQ(h.master->Snapshot().Peers.size(), 1u);
  EXPECT_EQ(h.online.Count() + h.offline.Count() + h.reboot.Count(), 0u);
}

// A reboot is reported only when a known positive boot time is replaced by a different positive
// one. Zero or negative values leave the stored boot time unchanged. So "0 then X" only learns X,
// and "X, Y, Y, X" counts two changes.
TEST(Master, RebootOnlyForAChangedKnownBootTime) {
  struct Case {
    const char* name;
    std::vector<int64_t> boots;
    int reboots;
    int64_t finalBoot;
  } cases[] = {
      {"0 then X", {0, kBootX}, 0, kBootX},
      {"X then Y", {kBootX, kBootY}, 1, kBootY},
      {"X then none", {kBootX, 0}, 0, kBootX},
      {"X then X", {kBootX, kBootX}, 0, kBootX},
      {"X then negative", {kBootX, -5}, 0, kBootX},
      {"X, Y, Y, X", {kBootX, kBootY, kBootY, kBootX}, 2, kBootX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Start(h.Options());
    TestSlave slave;
    for (int64_t boot : c.boots) slave.Beat(h.port, "pc", boot);
    EXPECT_EQ(h.reboot.Count(), static_cast<size_t>(c.reboots));
    int lines = 0;
    for (const auto& l : h.logs.Lines()) {
      lines += l.msg.find("wurde neu gestartet") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, c.reboots);
    EXPECT_EQ(h.Peer("127.0.0.1")->BootMs, c.finalBoot);
    // A reboot of a peer that is not alerted never raises OnOnline.
    EXPECT_EQ(h.online.Count(), 0u);
  }

  Harness h;
  h.Start(h.Options());
  TestSlave slave;
  slave.Beat(h.port, "pc", kBootX);
  slave.Beat(h.port, "pc", kBootY);
  // The warning ends with BootTimeLabel of the new boot time.
  EXPECT_EQ(h.logs.Lines().back(),
            (LogLine{Level::Warn, "Slave pc (127.0.0.1) wurde neu gestartet – letzter Boot: " +
                                   BootTimeLabel(kBootY)}));
  ASSERT_EQ(h.reboot.Count(), 1u);
  EXPECT_EQ(h.reboot.Calls()[0].BootMs, kBootY);
}

TEST(Master, AlertedSlaveReturns) {
  Harness h;
  h.Start(h.Options({"127.0.0.1"}));
  TestSlave slave;
  slave.Beat(h.port, "pc", kBootX);
  EXPECT_EQ(h.logs.Count(Level::Success, "Erster Heartbeat von Slave pc (127.0.0.1)"), 1);

  // Silent for longer than 3 h: offline.
  MonoTime seen = MasterTestPeer::LastSeen(*h.master, "127.0.0.1");
  // 3 h + 1 s is 10801 s of silence, beyond the 10800 s timeout, so SilentMs becomes 10'801'000.
  h.master->checkPeers(seen + 3h + 1s);
  EXPECT_EQ(h.logs.Lines().back(),
            (LogLine{Level::Error, "Slave pc (127.0.0.1) sendet seit 10801 s keine Heartbeats mehr "
                                "(Timeout 3h0m0s)"}));
  ASSERT_EQ(h.offline.Count(), 1u);
  PeerInfo off = h.offline.Calls()[0];
  EXPECT_TRUE(off.Alerted);
  EXPECT_FALSE(off.Online);
  EXPECT_EQ(off.SilentMs, 10'801'000);
  EXPECT_EQ(off.Missed, 3);
  EXPECT_EQ(off.Key, "127.0.0.1");

  // Back with the same boot time: online event.
  slave.Beat(h.port, "pc", kBootX);
  EXPECT_EQ(h.logs.Lines().back(), (LogLine{Level::Success, "Slave pc (127.0.0.1) ist wieder erreichbar"}));
  ASSERT_EQ(h.online.Count(), 1u);
  EXPECT_FALSE(h.online.Calls()[0].Alerted);
  EXPECT_TRUE(h.online.Calls()[0].Online);

  // Alerted again, then back with a new boot time: the reboot event only, alert cleared.
  h.master->checkPeers(MasterTestPeer::LastSeen(*h.master, "127.0.0.1") + 4h);
  ASSERT_EQ(h.offline.Count(), 2u);
  // A new boot time while alerted raises only the reboot event. The online count and the return
  // line both stay at one.
  slave.Beat(h.port, "pc", kBootY);
  EXPECT_EQ(h.reboot.Count(), 1u);
  EXPECT_EQ(h.online.Count(), 1u);
  EXPECT_EQ(h.logs.Count(Level::Success, "Slave pc (127.0.0.1) ist wieder erreichbar"), 1);
  EXPECT_FALSE(h.Peer("127.0.0.1")->Alerted);
}

// With RecoverBeats 3 an alerted slave is back with the third heartbeat of a row; a gap of
// more than one and a half intervals starts the row over, and a new boot time waits for the
// heartbeat that completes it.
TEST(Master, ReturnNeedsItsRowOfHeartbeats) {
  struct Case {
    const char* name;
    std::string steps;  // b: heartbeat, B: heartbeat with a new boot time, g: 2 h gap
    size_t online;
    size_t reboot;
    int held;  // rows begun short of the count: one info line each
  } cases[] = {
      {"two heartbeats, then silent again", "bb", 0, 0, 1},
      {"three in a row", "bbb", 1, 0, 1},
      {"a gap breaks the row", "bbgbb", 0, 0, 2},
      {"a gap breaks the row, which then completes", "bbgbbb", 1, 0, 2},
      {"a new boot time is told with the last of the row", "BBB", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    std::mutex mu;
    // Starts from the real clocks. advance then moves wall and monotonic time together and returns
    // the new monotonic time for checkPeers.
    ClockReading clock = ReadClocks();
    auto advance = [&](std::chrono::nanoseconds d) {
      std::lock_guard<std::mutex> lock(mu);
      clock.wall += std::chrono::duration_cast<WallTime::duration>(d);
      clock.mono += d;
      return clock.mono;
    };
    MasterOptions o = h.Options({"127.0.0.1"});
    o.RecoverBeats = 3;
    o.Now = [&] {
      std::lock_guard<std::mutex> lock(mu);
      return clock;
    };
    h.Start(o);
    TestSlave slave;
    slave.Beat(h.port, "pc", kBootX);
    // The first beat is followed by 3 h + 1 s of silence, so every case begins from one standing
    // alert.
    h.master->checkPeers(advance(3h + 1s));
    ASSERT_EQ(h.offline.Count(), 1u);

    for (char step : c.steps) {
      if (step == 'g') {
        advance(2h);
        continue;
      }
      advance(1h);  // the slave's own pace
      slave.Beat(h.port, "pc", step == 'B' ? kBootY : kBootX);
    }
    EXPECT_EQ(h.online.Count(), c.online);
    EXPECT_EQ(h.reboot.Count(), c.reboot);
    const bool back = c.online + c.reboot > 0;
    EXPECT_EQ(h.Peer("127.0.0.1")->Online, back);
    EXPECT_EQ(h.Peer("127.0.0.1")->Alerted, !back);
    // BootMs is Y only in the case whose row of new boot times completed. Every other case keeps
    // X.
    EXPECT_EQ(h.Peer("127.0.0.1")->BootMs, c.steps[0] == 'B' && back ? kBootY : kBootX);
    EXPECT_EQ(h.logs.Count(Level::Info,
                           "Slave pc (127.0.0.1) sendet wieder – erreichbar nach 3 Heartbeats in Folge"),
              c.held);
    EXPECT_EQ(h.logs.Count(Level::Success, "Slave pc (127.0.0.1) ist wieder erreichbar"),
              static_cast<int>(c.online));

    // Silent again: the standing alert carries on, no second first alarm.
    h.master->checkPeers(advance(3h + 1s));
    EXPECT_EQ(h.offline.Count(), back ? 2u : 1u);
    // Stopped inside the loop body, because the Now lambda refers to this iteration's mu and
    // clock.
    h.master->Stop();
  }
}

TEST(Master, ListedSlaveNeverHeard) {
  Harness h;
  h.resolver.Set("pc-b", "127.0.0.1");
  h.Start(h.Options({"pc-b"}));
  auto before = h.Peer("127.0.0.1");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->ID, "pc-b");
  // A listed name gets a peer before any beat arrives. Key and ID both hold the name, and every
  // time is zero.
  EXPECT_EQ(before->Key, "pc-b");
  EXPECT_TRUE(before->Expected);
  EXPECT_FALSE(before->Seen || before->Online || before->Alerted);
  EXPECT_EQ(before->LastSeenMs, 0);
  EXPECT_EQ(before->FirstSeenMs, 0);

  MonoTime started = MasterTestPeer::Started(*h.master);
  // At silence exactly equal to the timeout there is no alert. One millisecond more raises the
  // "never reached since start" alert.
  h.master->checkPeers(started + 3h);  // exactly the timeout: not yet
  EXPECT_EQ(h.offline.Count(), 0u);
  h.master->checkPeers(started + 3h + 1ms);
  EXPECT_EQ(h.logs.Lines().back(),
            (LogLine{Level::Error, "Slave pc-b (127.0.0.1) wurde seit dem Start nicht erreicht"}));
  ASSERT_EQ(h.offline.Count(), 1u);
  EXPECT_FALSE(h.offline.Calls()[0].Seen);

  // Its first heartbeat is a return, not a first heartbeat.
  TestSlave slave;
  // After that alert, the first beat counts as a return. ID takes the sender's value, while Key
  // keeps the listed name.
  slave.Beat(h.port, "pc-real", 0);
  EXPECT_EQ(h.logs.Lines().back(),
            (LogLine{Level::Success, "Slave pc-real (127.0.0.1) ist wieder erreichbar"}));
  EXPECT_EQ(h.online.Count(), 1u);
  auto p = h.Peer("127.0.0.1");
  EXPECT_EQ(p->ID, "pc-real");
  EXPECT_EQ(p->Key, "pc-b");
  EXPECT_GT(p->FirstSeenMs, 0);
}

TEST(Master, OfflineEventsOfOnePassComeByAddressText) {
  Harness h;
  const std::vector<std::string> listed = {"127.0.0.9", "127.0.0.100", "127.0.0.1", "127.0.0.10"};
  h.Start(h.Options(listed));
  // Offline events come in string order of the address, so the last parts sort "1" < "10" < "100"
  // < "9".
  h.master->checkPeers(MasterTestPeer::Started(*h.master) + 4h);
  std::vector<std::string> order;
  for (const PeerInfo& p : h.offline.Calls()) order.push_back(p.Addr);
  EXPECT_EQ(order,
            (std::vector<std::string>{"127.0.0.1", "127.0.0.10", "127.0.0.100", "127.0.0.9"}));
}

TEST(Master, SilenceOfExactlyTheTimeoutAndRepeats) {
  struct Case {
    std::chrono::nanoseconds repeat;
    std::vector<std::chrono::nanoseconds> ticks;  // after the last heartbeat
    size_t alerts;
  } cases[] = {
      // Exactly the timeout is not offline; one step more is.
      {0s, {3h, 3h + 1ms}, 1},
      // No repeats without RepeatEvery.
      {0s, {3h + 1s, 4h, 100h}, 1},
      // Repeated at the first tick at least RepeatEvery after the previous alert.
      {10min, {3h + 1s, 3h + 10min, 3h + 10min + 1s, 3h + 20min + 1s, 3h + 25min}, 3},
  };
  for (const auto& c : cases) {
    Harness h;
    MasterOptions o = h.Options({"127.0.0.1"});
    o.RepeatEvery = c.repeat;
    h.Start(o);
    TestSlave slave;
    slave.Beat(h.port, "pc", 0);
    MonoTime seen = MasterTestPeer::LastSeen(*h.master, "127.0.0.1");
    for (auto t : c.ticks) h.master->checkPeers(seen + t);
    EXPECT_EQ(h.offline.Count(), c.alerts) << "repeat " << c.repeat.count();
    // Each alert follows a real heartbeat, so Seen is true.
    for (const auto& p : h.offline.Calls()) EXPECT_TRUE(p.Seen);
  }
}

TEST(Master, SupervisionTaskAlertsOnItsOwn) {
  Harness h;
  MasterOptions o = h.Options({"127.0.0.1"});
  // Interval 100 ms × Missed 1 gives a 100 ms timeout, which the background task reaches without
  // help.
  o.Interval = 100ms;  // timeout 100 ms, ticks every 100 ms
  o.Missed = 1;
  h.Start(o);
  ASSERT_TRUE(WaitFor([&] { return h.offline.Count() >= 1; }));
  EXPECT_EQ(h.logs.Count(Level::Error, "Slave 127.0.0.1 (127.0.0.1) wurde seit dem Start nicht "
                                       "erreicht"),
            1);
  h.master->Stop();
  // After Stop the count is still one, because there is no RepeatEvery.
  EXPECT_EQ(h.offline.Count(), 1u);  // no repeats without RepeatEvery
}

TEST(Master, SnapshotOrderAndJson) {
  Harness h;
  h.Start(h.Options({"127.0.0.9", "127.0.0.10", "127.0.0.2"}));
  TestSlave listed("127.0.0.2");
  TestSlave unlisted("127.0.0.3");
  listed.Beat(h.port, "two", 0);
  unlisted.Beat(h.port, "three", 5000);

  MasterState s = h.master->Snapshot();
  std::vector<std::string> order;
  for (const auto& p : s.Peers) order.push_back(p.Addr);
  // The listed, heard peer comes first, then the two never-heard listed peers with 10 before 9 as
  // text, and the unlisted sender last.
  EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.2", "127.0.0.10", "127.0.0.9",
                                             "127.0.0.3"}));
  EXPECT_EQ(s.ListenPort, h.port);
  // 1 h is 3'600'000 ms, and three times that is 10'800'000.
  EXPECT_EQ(s.IntervalMs, 3'600'000);
  EXPECT_EQ(s.TimeoutMs, 10'800'000);
  EXPECT_GT(s.StartedAtMs, 0);

  std::string json = DumpJson(s.ToJson());
  std::string head = fmt::format(R"({{"listenPort":{},"intervalMs":3600000,"timeoutMs":10800000,)"
                                 R"("startedAtMs":{},"peers":[{{"addr":"127.0.0.2","id":"two",)"
                                 R"("key":"127.0.0.2","expected":true,"seen":true,"online":true,)"
                                 R"("alerted":false,"lastSeenMs":)",
                                 h.port, s.StartedAtMs);
  // Only the prefix is compared, because lastSeenMs and the fields after it vary from run to run.
  EXPECT_EQ(json.substr(0, head.size()), head);
}

TEST(Master, EmptySnapshotAndPeerJson) {
  Harness h;
  h.Start(h.Options());
  MasterState s = h.master->Snapshot();
  EXPECT_EQ(DumpJson(s.ToJson()),
            fmt::format(R"({{"listenPort":{},"intervalMs":3600000,"timeoutMs":10800000,)"
                        R"("startedAtMs":{},"peers":[]}})",
                        h.port, s.StartedAtMs));

  PeerInfo p{"10.0.0.5", "<pc>", "", true, false, false, true, 0, 0, 1500, 0, 2};
  EXPECT_EQ(DumpJson(p.ToJson()),
            R"({"addr":"10.0.0.5","id":"\u003cpc\u003e","expected":true,"seen":false,)"
            R"("online":false,"alerted":true,"lastSeenMs":0,"firstSeenMs":0,"silentMs":1500,)"
            R"("missedBeats":2})");
  p.Key = "pc-5";
  p.BootMs = 1000;
  EXPECT_EQ(DumpJson(p.ToJson()),
            R"({"addr":"10.0.0.5","id":"\u003cpc\u003e","key":"pc-5","expected":true,)"
            R"("seen":false,"online":false,"alerted":true,"lastSeenMs":0,"firstSeenMs":0,)"
            R"("silentMs":1500,"bootMs":1000,"missedBeats":2})");
  // Label prefers ID and falls back to Addr when ID is empty.
  EXPECT_EQ(p.Label(), "<pc>");
  p.ID.clear();
  EXPECT_EQ(p.Label(), "10.0.0.5");
}

TEST(Master, LocalhostThroughTheRealResolver) {
  Harness h;
  MasterOptions o = h.Options({"localhost"});
  o.Lookup = nullptr;  // the default: net::LookupIPv4; the hosts file answers
  h.Start(o);
  EXPECT_EQ(h.logs.Lines()[0], (LogLine{Level::Info, "Erwarte Slave localhost (127.0.0.1)"}));
  auto p = h.Peer("127.0.0.1");
  ASSERT_TRUE(p.has_value());
  // Key keeps the name as it was listed, not the resolved address.
  EXPECT_EQ(p->Key, "localhost");
}

TEST(Master, UnresolvedEntriesAreRetried) {
  Harness h;
  h.Start(h.Options({"pc-x", "pc-z"}, {"pc-y"}));
  // A failed name is warned about and counted as neither active nor disabled, so the start line
  // reports 0 and 0 and no peer exists.
  EXPECT_EQ(h.logs.Lines()[0],
            (LogLine{Level::Warn,
                  R"(Slave "pc-x" kann nicht aufgelöst werden: lookup pc-x: no such host)"}));
  EXPECT_EQ(h.logs.Lines()[2],
            (LogLine{Level::Warn, R"(Deaktivierter Slave "pc-y" kann nicht aufgelöst werden: )"
                               "lookup pc-y: no such host"}));
  EXPECT_EQ(h.logs.Lines()[3].msg,
            fmt::format("Master gestartet auf UDP-Port {}, 0 aktive(r) Slave(s), 0 deaktiviert, "
                        "Timeout 3h0m0s",
                        h.port));
  EXPECT_TRUE(h.master->Snapshot().Peers.empty());

  // pc-x's address already sends before its name resolves.
  TestSlave early("127.0.0.7");
  early.Beat(h.port, "early-id", 0);
  // An address that sends before its name resolves is tracked as unexpected.
  EXPECT_FALSE(h.Peer("127.0.0.7")->Expected);

  MonoTime last = MasterTestPeer::LastResolve(*h.master);
  h.resolver.Set("pc-x", "127.0.0.7");
  h.resolver.Set("pc-y", "127.0.0.8");
  size_t linesBefore = h.logs.Size();
  // Retries come only once 30 s have passed since the last resolve, so at 29 s no lookup is made.
  h.master->retryUnresolved(last + 29s);  // too early: nothing is asked
  EXPECT_EQ(h.resolver.Calls("pc-x"), 1);

  h.master->retryUnresolved(last + 30s);
  EXPECT_EQ(h.resolver.Calls("pc-x"), 2);
  // A retry that fails again logs nothing. Only the two successes appear, sorted by text here
  // because their order is not fixed.
  EXPECT_EQ(h.resolver.Calls("pc-z"), 2);  // fails again, quietly
  auto lines = h.logs.Since(linesBefore);
  std::sort(lines.begin(), lines.end(), [](const LogLine& a, const LogLine& b) { return a.msg < b.msg; });
  EXPECT_EQ(lines, (std::vector<LogLine>{
                       {Level::Success, "Deaktivierter Slave pc-y ist jetzt auflösbar (127.0.0.8) "
                                        "– Heartbeats werden ignoriert"},
                       {Level::Success, "Slave pc-x ist jetzt auflösbar (127.0.0.7)"},
                   }));
  auto p = h.Peer("127.0.0.7");
  ASSERT_TRUE(p.has_value());
  // Once resolved, the existing peer becomes expected and takes the listed name as Key. It keeps
  // the ID from its earlier heartbeat.
  EXPECT_TRUE(p->Expected);
  EXPECT_EQ(p->Key, "pc-x");
  EXPECT_EQ(p->ID, "early-id");

  // The disabled one is answered but ignored from now on.
  TestSlave disabled("127.0.0.8");
  linesBefore = h.logs.Size();
  // From now on the address is disabled, so its beat adds no log line and no peer.
  disabled.Beat(h.port, "y", 0);
  EXPECT_EQ(h.logs.Size(), linesBefore);
  EXPECT_FALSE(h.Peer("127.0.0.8").has_value());

  // The next retry comes 30 s after the previous one and asks only for what is left.
  h.master->retryUnresolved(last + 59s);
  EXPECT_EQ(h.resolver.Calls("pc-z"), 2);
  // The previous retry ran at +30 s, so the next is due at +60 s. It asks only for pc-z, and pc-x
  // stays at two lookups.
  h.master->retryUnresolved(last + 60s);
  EXPECT_EQ(h.resolver.Calls("pc-z"), 3);
  EXPECT_EQ(h.resolver.Calls("pc-x"), 2);
  EXPECT_EQ(h.logs.Size(), linesBefore);
}

TEST(Master, EntryResolvedOnRetryCountsSilenceFromStart) {
  Harness h;
  h.Start(h.Options({"pc-late"}));
  MonoTime started = MasterTestPeer::Started(*h.master);
  h.resolver.Set("pc-late", "127.0.0.6");
  // Resolved 1 h after start, yet silence is measured from start, so start + 3 h + 1 s already
  // alerts.
  h.master->retryUnresolved(MasterTestPeer::LastResolve(*h.master) + 1h);
  h.master->checkPeers(started + 3h + 1s);
  EXPECT_EQ(h.logs.Lines().back(),
            (LogLine{Level::Error, "Slave pc-late (127.0.0.6) wurde seit dem Start nicht erreicht"}));
}

TEST(Master, StartAndStopLifecycle) {
  Harness h;
  h.master = NewMaster(h.Options());
  // Stop on an engine that was never started returns at once, and Start afterwards is refused.
  h.master->Stop();  // before Start: returns at once
  h.master->Stop();
  // A stopped engine is not started again.
  EXPECT_THAT(h.master->Start(), HasMessage("master läuft bereits"));

  Harness running;
  running.Start(running.Options());
  EXPECT_THAT(running.master->Start(), HasMessage("master läuft bereits"));
  running.master->Stop();
  running.master->Stop();
  EXPECT_THAT(running.master->Start(), HasMessage("master läuft bereits"));
  // After Stop, LocalPort still reports the bound port.
  EXPECT_EQ(running.master->LocalPort(), running.port);  // the socket stays present
}

// A receive task stuck in its work (here a callback that does not return) makes the engine
// count as stalled, for the service watchdog; once it turns again, it no longer does.
TEST(Master, StuckReceiveTaskCountsAsStalled) {
  Harness h;
  MasterOptions o = h.Options();
  StopSignal release;
  // The first-heartbeat callback blocks for up to 1 h, which holds the receive task until release
  // is closed.
  o.OnFirst = [&release](const PeerInfo&) { release.WaitFor(1h); };
  h.Start(o);
  EXPECT_FALSE(h.master->Stalled(1h));
  TestSlave slave;
  slave.SendHeartbeat(h.port, "pc-1", 1000);
  // Longer than an idle turn (a receive waits at most kPulsePeriod).
  constexpr auto kLimit = kPulsePeriod * 3 / 2;
  EXPECT_TRUE(WaitFor([&] { return h.master->Stalled(kLimit); }));
  // The task has been stuck for far less than 1 h, so a 1 h limit does not call it stalled.
  EXPECT_FALSE(h.master->Stalled(1h));
  release.Close();
  EXPECT_TRUE(slave.Receive().has_value());
  EXPECT_TRUE(WaitFor([&] { return !h.master->Stalled(kLimit); }));
  h.master->Stop();
  // After Stop, even a zero limit does not report a stall.
  EXPECT_FALSE(h.master->Stalled(0ns));  // a stopped engine has no task to stall
}

TEST(Master, PortInUse) {
  auto taken = net::UdpSocket::Bind(0);
  ASSERT_THAT(taken, IsOk());
  int port = (*taken)->LocalPort();
  Harness h;
  MasterOptions o = h.Options();
  o.ListenPort = port;
  h.master = NewMaster(o);
  Error err = h.master->Start();
  // Start fails with address_in_use and a message that names the port, yet LocalPort still reports
  // the configured port.
  EXPECT_EQ(err.message(),
            fmt::format("UDP-Port {} konnte nicht geöffnet werden: Address already in use", port));
  EXPECT_EQ(err.code(), std::errc::address_in_use);
  EXPECT_EQ(h.master->LocalPort(), port);

  // Once the port is free, a later Start may try again.
  taken = Error("released");
  ASSERT_THAT(h.master->Start(), IsOk());
  EXPECT_EQ(h.master->LocalPort(), port);
}

TEST(Master, BadDatagramsAreDroppedSilently) {
  Harness h;
  h.Start(h.Options());
  std::string big = R"({"v":1,"type":"heartbeat","id":"big","pad":")";
  // The prefix, 2049 − prefix − 2 padding bytes and the closing two bytes add up to exactly 2049
  // bytes, one past the limit.
  big += std::string(2049 - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), 2049u);
  // Inserting 8000 spaces gives a datagram far past the limit, even though those bytes are only
  // whitespace.
  std::string huge = big.substr(0, 40) + std::string(8000, ' ') + big.substr(40);
  const std::string bad[] = {
      "not json",
      "",
      big,
      huge,
      R"({"v":1,"type":"ack","id":"master","ts":1})",
      R"({"v":2,"type":"heartbeat","id":"v2"})",
      R"({"v":1,"type":"HEARTBEAT","id":"caps"})",
      std::string("\0\xff\xfe", 3),
  };
  TestSlave slave;
  for (const auto& d : bad) slave.Send(h.port, d);
  slave.Beat(h.port, "good", 0);
  // Loopback delivers in order: an ack for any bad datagram would already be waiting.
  EXPECT_FALSE(slave.Receive(200ms).has_value());
  ASSERT_EQ(h.logs.Size(), 2u);
  EXPECT_EQ(h.logs.Lines()[1].msg, "Erster Heartbeat von Slave good (127.0.0.1)");
  EXPECT_EQ(h.master->Snapshot().Peers.size(), 1u);

  // Exactly 2048 bytes is a heartbeat.
  std::string fits = big.substr(0, 40) + big.substr(41);
  ASSERT_EQ(fits.size(), 2048u);
  slave.Send(h.port, fits);
  EXPECT_TRUE(slave.Receive().has_value());

  // An ack is no heartbeat and no fault; everything else that did not decode is counted. An
  // ack is counted once its send has returned, which may be after it arrived.
  EXPECT_TRUE(WaitFor([&] { return h.master->Stats().AcksSent == 2; }));
  MasterStats stats = h.master->Stats();
  // Eight bad datagrams were sent and the ack is not counted, leaving seven. The two heartbeats
  // received are the good one and the 2048-byte one.
  EXPECT_EQ(stats.Malformed, 7u);
  EXPECT_EQ(stats.HeartbeatsReceived, 2u);
  EXPECT_EQ(stats.AcksSent, 2u);
}

// Many slaves at once arrive in batches: each heartbeat is applied and answered once, to its
// own sender, a disabled sender among them included.
TEST(Master, BurstOfSlavesIsAnsweredOneByOne) {
  Harness h;
  h.Start(h.Options({}, {"127.0.9.9"}));
  std::vector<std::unique_ptr<TestSlave>> slaves;
  std::vector<std::string> addrs;
  // Index i maps to third octet 10 + i/100 and fourth octet i%100 + 1. So i = 1 gives .10.2 and i
  // = 100 gives .11.1, and all 150 addresses are distinct.
  for (int i = 1; i <= 150; ++i) addrs.push_back(fmt::format("127.0.{}.{}", 10 + i / 100, i % 100 + 1));
  addrs.push_back("127.0.9.9");
  for (const auto& a : addrs) slaves.push_back(std::make_unique<TestSlave>(a.c_str()));
  for (size_t i = 0; i < slaves.size(); ++i) {
    // Every heartbeat is sent before any ack is read, so they reach the master as a burst.
    slaves[i]->SendHeartbeat(h.port, fmt::format("pc-{}", i), 1000 + int64_t(i));
  }
  for (size_t i = 0; i < slaves.size(); ++i) {
    auto ack = slaves[i]->Receive();
    ASSERT_TRUE(ack.has_value()) << addrs[i];
    auto decoded = protocol::Decode(*ack);
    ASSERT_THAT(decoded, IsOk());
    EXPECT_EQ(decoded->Type, protocol::kTypeAck);
    // A zero-wait receive confirms that no sender got a second ack.
    EXPECT_FALSE(slaves[i]->Receive(0ms).has_value()) << "a second ack for " << addrs[i];
  }
  MasterState state = h.master->Snapshot();
  // The disabled sender at index 150 is answered but never becomes a peer, so 150 remain.
  ASSERT_EQ(state.Peers.size(), 150u);
  for (const PeerInfo& p : state.Peers) {
    EXPECT_NE(p.Addr, "127.0.9.9");
    EXPECT_EQ(p.ID, fmt::format("pc-{}", std::find(addrs.begin(), addrs.end(), p.Addr) - addrs.begin()));
  }
  EXPECT_EQ(h.first.Count(), 150u);
  EXPECT_EQ(h.logs.Count(Level::Success, "Erster Heartbeat von Slave pc-0 (127.0.10.2)"), 1);
  // 151 acks, because the disabled sender is answered too.
  EXPECT_TRUE(WaitFor([&] { return h.master->Stats().AcksSent == 151; }));
  MasterStats stats = h.master->Stats();
  EXPECT_EQ(stats.HeartbeatsReceived, 151u);
  EXPECT_EQ(stats.AcksSent, 151u);
  EXPECT_EQ(stats.Malformed, 0u);
}

}  // namespace
}  // namespace orvitane::heartbeat
