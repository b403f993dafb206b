// A real master and a real slave on 127.0.0.1: they find each other, the slave notices the
// master's silence, and a new master on the same port brings the slave's report of its return.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "heartbeat/boot_label.h"
#include "heartbeat/master.h"
#include "heartbeat/slave.h"
#include "slave_testutil.h"
#include "support/error_matchers.h"

namespace orvitane::heartbeat {
namespace {

using testsupport::IsOk;

using namespace std::chrono_literals;
using testutil::CallRecorder;
using testutil::LogCapture;
using testutil::WaitFor;

constexpr int64_t kFirstMasterBoot = 1'600'000'000'000;
constexpr int64_t kSecondMasterBoot = 1'600'000'600'000;

std::unique_ptr<Master> StartMaster(int port, int64_t bootMs, LogCapture& logs) {
  MasterOptions o;
  o.ListenPort = port;
  // The shortest interval a slave adopts; 3 s: a slow sanitizer run does not make them flap.
  o.Interval = 1s;
  o.Missed = 3;
  o.BootTime = FromUnixMillis(bootMs);
  o.Logf = logs.Func();
  auto m = NewMaster(o);
  Error err = m->Start();
  EXPECT_THAT(err, IsOk()) << err.message();
  return m;
}

bool SlaveOnline(Master& m, const std::string& id) {
  for (const auto& p : m.Snapshot().Peers) {
    if (p.ID == id && p.Online && p.Seen) return true;
  }
  return false;
}

TEST(EndToEnd, SlaveFollowsMasterThroughSilenceAndReturn) {
  LogCapture masterLogs, slaveLogs;
  CallRecorder<SlaveState> offline, online, reboot;

  auto master = StartMaster(0, kFirstMasterBoot, masterLogs);
  const int port = master->LocalPort();
  ASSERT_GT(port, 0);
  const std::string addr = "127.0.0.1:" + std::to_string(port);

  SlaveOptions so;
  so.MasterHost = "127.0.0.1";
  so.MasterPort = port;
  so.ID = "e2e-slave";
  so.Interval = 5s;  // local settings until the master's own arrive
  so.Missed = 3;
  so.Logf = slaveLogs.Func();
  so.OnOffline = offline.Func();
  so.OnOnline = online.Func();
  so.OnReboot = reboot.Func();
  auto slave = NewSlave(so);
  ASSERT_THAT(slave->Start(), IsOk());

  // They find each other: the slave takes over 1 s / 3, the master lists it online.
  ASSERT_TRUE(WaitFor([&] {
    return slaveLogs.Count(Level::Info,
                           "Einstellungen vom Master übernommen: Intervall 1s, Timeout 3s") == 1;
  }));
  ASSERT_TRUE(WaitFor([&] { return SlaveOnline(*master, "e2e-slave"); }));
  ASSERT_TRUE(WaitFor([&] { return slave->Snapshot().Connected; }));
  SlaveState st = slave->Snapshot();
  EXPECT_EQ(st.Master, addr);
  EXPECT_TRUE(st.IntervalFromMaster);
  EXPECT_EQ(st.IntervalMs, 1000);
  EXPECT_EQ(st.TimeoutMs, 3000);
  EXPECT_EQ(st.Missed, 3);
  EXPECT_EQ(st.MasterBootMs, kFirstMasterBoot);
  EXPECT_EQ(masterLogs.CountContaining("Erster Heartbeat von Slave e2e-slave (127.0.0.1)"), 1);

  // The master goes away; the slave reports the silence.
  const size_t offBefore = offline.Count();
  const int silentBefore = slaveLogs.CountContaining("Master " + addr + " antwortet seit ");
  master->Stop();
  master.reset();  // frees the port for the next master
  ASSERT_TRUE(WaitFor([&] { return offline.Count() > offBefore; }));
  EXPECT_TRUE(offline.Calls().back().GotAck);
  EXPECT_EQ(slaveLogs.CountContaining("Master " + addr + " antwortet seit "), silentBefore + 1);
  EXPECT_GE(slaveLogs.CountContaining("s nicht mehr (Timeout 3s)"), 1);
  EXPECT_FALSE(slave->Snapshot().Connected);

  // A new master, started anew, on the same port: the slave reports its return and reboot.
  const size_t onBefore = online.Count();
  master = StartMaster(port, kSecondMasterBoot, masterLogs);
  ASSERT_TRUE(WaitFor([&] { return online.Count() > onBefore; }));
  EXPECT_GE(slaveLogs.Count(Level::Success, "Master " + addr + " antwortet wieder"), 1);
  EXPECT_FALSE(online.Calls().back().Alerted);
  EXPECT_TRUE(online.Calls().back().Connected);
  ASSERT_TRUE(WaitFor([&] { return reboot.Count() == 1; }));
  EXPECT_EQ(reboot.Calls()[0].MasterBootMs, kSecondMasterBoot);
  EXPECT_EQ(
      slaveLogs.Count(Level::Warn, "Master " + addr + " wurde neu gestartet – letzter Boot: " +
                                       BootTimeLabel(kSecondMasterBoot)),
      1);
  ASSERT_TRUE(WaitFor([&] { return SlaveOnline(*master, "e2e-slave"); }));

  slave->Stop();
  master->Stop();
  st = slave->Snapshot();
  EXPECT_GE(st.Acks, 2u);
  EXPECT_GE(st.Sent, st.Acks);
}

}  // namespace
}  // namespace orvitane::heartbeat
