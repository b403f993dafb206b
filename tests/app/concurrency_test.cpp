// Start, update and stop the watch while the engines deliver events and other requests read
// the state and change settings. Run under ThreadSanitizer this shows the absence of races,
// lock-order inversions and deadlocks between opMu, mu and the engine and alert locks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/clock.h"
#include "net/udp_socket.h"
#include "protocol/message.h"
#include "testutil.h"
#include "support/error_matchers.h"

namespace orvitane::app {
namespace {

using testsupport::IsOk;

using namespace apptest;  // NOLINT

constexpr uint32_t kLoopback = 0x7f000001;

TEST(Concurrency, LifecycleWhileEventsArrive) {
  TempDir masterDir;
  TempDir slaveDir;
  const int port = freeUdpPort();

  Json mcfg = masterConfig(port, 1, 1);
  mcfg["master"]["slaves"] = Json::array({"localhost", "127.0.0.2"});
  mcfg["alerts"]["mail"] = true;
  mcfg["alerts"]["mailSettings"] = mailAccount();
  auto master = newApp(masterDir, DumpJson(mcfg));
  ASSERT_TRUE(master.app);

  Json scfg = Json::object();
  scfg["mode"] = "slave";
  scfg["intervalSeconds"] = 1;
  scfg["missedBeats"] = 1;
  scfg["slave"] = Json{{"masterHost", "127.0.0.1"}, {"masterPort", port}, {"id", "pc-9"}};
  scfg["alerts"] = Json{{"audio", true}, {"mail", true}, {"mailSettings", mailAccount()}};
  auto slave = newApp(slaveDir, DumpJson(scfg));
  ASSERT_TRUE(slave.app);

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // Ends the helpers on every way out, also when an assertion returns early.
  struct Joiner {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~Joiner() {
      done = true;
      for (auto& th : threads) {
        if (th.joinable()) th.join();
      }
    }
  } joiner{done, threads};

  // Heartbeats with changing boot times: first-seen, return and reboot events on the master.
  threads.emplace_back([&] {
    auto sock = net::UdpSocket::Bind(0);
    if (!sock.ok()) return;
    for (int64_t i = 1; !done; i++) {
      std::string wire =
          protocol::NewHeartbeat("lager-pc", NowUnixMillis(), 1000000 + (i / 10) * 1000).Encode();
      (void)(*sock)->SendTo(net::Endpoint{kLoopback, static_cast<uint16_t>(port)},
                            std::span(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 30 < 20 ? 50 : 400));
    }
  });
  // The page polling the state of both.
  threads.emplace_back([&] {
    while (!done) {
      (void)DumpJson(master.app->State().ToJson());
      (void)DumpJson(slave.app->State().ToJson());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Another request switching a slave's alerts and the alarm sound.
  threads.emplace_back([&] {
    for (int i = 0; !done; i++) {
      (void)master.app->SetSlaveAlerts("localhost", i % 2 == 0);
      auto up = master.app->BeginAlarmAudio("ton.wav");
      if (up.ok()) {
        (void)(*up)->Write("RIFF");
        (void)(*up)->Finish();
      }
      (void)master.app->ClearAlarmAudio();
      (void)master.app->TestAudio("");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  for (int round = 0; round < 6; round++) {
    Error err = master.app->Start();
    ASSERT_THAT(err, IsOk()) << round << ": " << err.message();
    err = slave.app->Start();
    ASSERT_THAT(err, IsOk()) << round << ": " << err.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    config::Config next = master.app->State().Config;
    next.Alerts.RepeatMinutes = round;  // any change restarts a running watch
    err = master.app->UpdateConfig(next);
    ASSERT_THAT(err, IsOk()) << round << ": " << err.message();
    config::Config snext = slave.app->State().Config;
    snext.MissedBeats = 1 + round % 2;
    err = slave.app->UpdateConfig(snext);
    ASSERT_THAT(err, IsOk()) << round << ": " << err.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    if (round % 2 == 0) master.app->Stop();
    slave.app->Stop();
    if (round % 3 == 0) master.app->ClearLogs();
  }

  done = true;
  for (auto& th : threads) th.join();
  master.app->Stop();
  slave.app->Stop();
  master.app->WaitAlertsIdle();
  slave.app->WaitAlertsIdle();

  EXPECT_FALSE(master.app->State().Running);
  EXPECT_FALSE(slave.app->State().Running);
  EXPECT_FALSE(master.rec->mails().empty()) << "events did reach the alerts";
}

}  // namespace
}  // namespace orvitane::app
