// The slave engine: sends a heartbeat to its master at once and then every interval, takes
// over the interval and threshold the master announces in its acks, measures the round trip,
// notices a reboot of the master, and reports when the master falls silent or answers again.
//
// Thread-safety: Start, Stop, Snapshot and evaluate may be called from any thread. The engine
// runs three tasks of its own (send, receive, check). The log function and the callbacks run
// on those tasks without the engine lock held; they must not call Stop. Locks: `runMu_`
// (start and stop) before `mu_` (the engine lock, a leaf held only for short copies).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/log.h"
#include "common/reset_signal.h"
#include "common/stop_signal.h"
#include "common/thread_annotations.h"
#include "heartbeat/pulse.h"
#include "net/udp_socket.h"
#include "heartbeat/slave_state.h"
#include "protocol/message.h"

namespace orvitane::heartbeat {

struct SlaveOptions {
  std::string MasterHost;  // host name or IPv4 address of the master
  int MasterPort = 0;
  std::string ID;  // sent in every heartbeat
  // Local settings until the master's first ack: not positive means 5 s, below 1 means 3.
  std::chrono::nanoseconds Interval{0};
  int64_t Missed = 0;
  // Period of repeated alerts while the master stays silent; 0 or negative: no repeats.
  std::chrono::nanoseconds RepeatEvery{0};
  // A silent master is back only after this many acks in a row (heartbeat/recovery.h);
  // below 1: 1 (its first ack).
  int RecoverBeats = 0;
  WallTime BootTime;  // zero: taken from the boot clock
  LogFunc Logf;       // unset: log lines are dropped
  std::function<void(const SlaveState&)> OnOffline;
  std::function<void(const SlaveState&)> OnOnline;
  std::function<void(const SlaveState&)> OnReboot;
  // The master's first ack since the engine started (after OnReboot of the same ack, which a
  // first ack never raises). Runs on the receive task.
  std::function<void(const SlaveState&)> OnFirstAck;

  // Seams for tests. Unset: the real name lookup (net::LookupIPv4), the socket's own send
  // and the system clocks.
  std::function<Result<std::string>(const std::string& host)> Lookup;
  std::function<Error(net::UdpSocket& conn, const net::Endpoint& to, std::span<const uint8_t> data)> SendTo;
  std::function<ClockReading()> Now;
};

class Slave {
 public:
  // A stopped engine with the option defaults applied.
  explicit Slave(SlaveOptions opts);
  // Stops the engine.
  ~Slave();
  Slave(const Slave&) = delete;
  Slave& operator=(const Slave&) = delete;

  // Resolves the master once, opens the socket and starts the three tasks. Fails with
  // "slave läuft bereits" when started before or stopped already.
  Error Start() EXCLUDES(runMu_, mu_);
  // Ends the tasks and closes the socket; returns when the tasks have ended. Idempotent, also
  // safe before Start. Must not be called from the log function or a callback.
  void Stop() EXCLUDES(runMu_, mu_);
  // The current state; also on a stopped engine.
  SlaveState Snapshot() EXCLUDES(mu_);

  // One check at `now`: raises, repeats or clears the alert for a silent master. The check
  // task runs it; exposed so that tests can drive it with chosen times.
  void evaluate(MonoTime now) EXCLUDES(mu_);
  // The check period: interval ÷ 4, within 100 ms .. 1 s.
  std::chrono::nanoseconds checkEvery() EXCLUDES(mu_);
  // Whether a task of the running engine has been stuck for longer than `limit`: the engine
  // is wedged. The receive and check tasks turn at least every second, the send task at
  // every heartbeat; false while stopped.
  bool Stalled(std::chrono::nanoseconds limit) const;

 private:
  using Duration = std::chrono::nanoseconds;

  Result<net::Endpoint> resolveMaster() const;
  void sendLoop(net::UdpSocket& conn, net::Endpoint master);
  void send(net::UdpSocket& conn, const net::Endpoint& master) EXCLUDES(mu_);
  void readLoop(net::UdpSocket& conn, net::Endpoint master);
  void handleAck(const protocol::Message& msg) EXCLUDES(mu_);
  void applyMasterSettings(int64_t intervalMs, int64_t missed) EXCLUDES(mu_);
  void checkLoop();
  Duration currentInterval() EXCLUDES(mu_);
  Duration currentTimeout() EXCLUDES(mu_);
  Duration silentLocked(MonoTime now) REQUIRES(mu_);
  SlaveState statusLocked(Duration silent) REQUIRES(mu_);
  void log(Level level, std::string msg) const;

  const SlaveOptions opts_;  // with the defaults filled in
  const int64_t bootMs_;     // 0 when the boot time is not available
  StopSignal stop_;
  ResetSignal sendReset_;
  ResetSignal checkReset_;
  Pulse sendPulse_;
  Pulse readPulse_;
  Pulse checkPulse_;

  Mutex runMu_ ACQUIRED_BEFORE(mu_);
  // Present from a successful Start on; closed by Stop, released with the engine.
  std::unique_ptr<net::UdpSocket> conn_ GUARDED_BY(runMu_);
  std::vector<std::thread> tasks_ GUARDED_BY(runMu_);

  Mutex mu_;
  std::string masterText_ GUARDED_BY(mu_);  // "a.b.c.d:port" once started
  std::optional<ClockReading> started_ GUARDED_BY(mu_);
  Duration timeout_ GUARDED_BY(mu_);
  Duration interval_ GUARDED_BY(mu_);
  int64_t missed_ GUARDED_BY(mu_);
  bool synced_ GUARDED_BY(mu_) = false;
  // Out-of-range settings already warned about, so that each is logged once.
  std::set<int64_t> badIntervals_ GUARDED_BY(mu_);
  std::set<int64_t> badMissed_ GUARDED_BY(mu_);
  std::optional<ClockReading> lastSend_ GUARDED_BY(mu_);
  std::optional<ClockReading> lastAck_ GUARDED_BY(mu_);
  bool gotAck_ GUARDED_BY(mu_) = false;
  bool connected_ GUARDED_BY(mu_) = false;
  bool alerted_ GUARDED_BY(mu_) = false;
  int row_ GUARDED_BY(mu_) = 0;  // while alerted: the acks in a row since it answered again
  MonoTime lastAlert_ GUARDED_BY(mu_);
  int64_t rttMs_ GUARDED_BY(mu_) = 0;
  int64_t masterMs_ GUARDED_BY(mu_) = 0;
  uint64_t sent_ GUARDED_BY(mu_) = 0;
  uint64_t acks_ GUARDED_BY(mu_) = 0;
  int64_t writeErrs_ GUARDED_BY(mu_) = 0;
  std::string lastError_ GUARDED_BY(mu_);
};

// The factory form of the constructor.
std::unique_ptr<Slave> NewSlave(SlaveOptions opts);

}  // namespace orvitane::heartbeat
