// The master engine: listens for heartbeats on a UDP port, answers each with an ack, keeps the
// table of its slaves, and raises first-heartbeat, return, reboot and offline events.
//
// Thread-safety: Start, Stop, LocalPort and Snapshot may be called from any thread. The engine
// runs two threads of its own (receive, supervision); callbacks and log lines run on them
// without the engine lock. No callback or log function may stop the engine. An engine is started once; a restart builds a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/log.h"
#include "common/stop_signal.h"
#include "common/thread_annotations.h"
#include "heartbeat/pulse.h"
#include "net/udp_socket.h"
#include "heartbeat/peer_info.h"
#include "protocol/message.h"

namespace orvitane::heartbeat {

using PeerCallback = std::function<void(const PeerInfo&)>;
// Turns one configured entry into an IPv4 address text.
using LookupFunc = std::function<Result<std::string>(const std::string&)>;

struct MasterOptions {
  int ListenPort = 0;
  std::vector<std::string> Expected;  // the slave list: host names or IPv4 addresses
  std::vector<std::string> Ignore;    // disabled slaves: acknowledged, otherwise ignored
  std::chrono::nanoseconds Interval{0};     // not positive: 5 s
  int Missed = 0;                           // below 1: 3
  std::chrono::nanoseconds RepeatEvery{0};  // not positive: no repeated offline alerts
  // An alerted peer is back only after this many heartbeats in a row (heartbeat/recovery.h);
  // below 1: 1 (its first heartbeat).
  int RecoverBeats = 0;
  WallTime BootTime{};                      // zero: read the boot clock
  LogFunc Logf;                             // absent: lines are dropped
  PeerCallback OnOffline;
  PeerCallback OnOnline;
  PeerCallback OnReboot;
  // A peer's first heartbeat since the engine started (before OnOnline or OnReboot of the
  // same heartbeat).
  PeerCallback OnFirst;
  // Name resolution; absent means net::LookupIPv4. Tests replace it so that no real name
  // server is asked.
  LookupFunc Lookup;
  // Both clocks; absent means the system's. Tests drive time here.
  std::function<ClockReading()> Now;
};

// What the engine has counted since it started.
struct MasterStats {
  uint64_t HeartbeatsReceived = 0;  // decoded heartbeats, disabled senders included
  uint64_t AcksSent = 0;
  uint64_t Malformed = 0;  // datagrams that are no message: too long or not decodable
};

class Master {
 public:
  explicit Master(MasterOptions opts);
  ~Master();  // stops the engine
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  // Resolves the configured entries, opens the socket and starts both tasks.
  Error Start() EXCLUDES(mu_, lifeMu_);
  // Ends the tasks and closes the socket; returns when both tasks have ended. Safe before
  // Start and more than once.
  void Stop() EXCLUDES(mu_, lifeMu_);
  // The bound port (the system's choice for port 0), or the configured one before Start.
  int LocalPort() EXCLUDES(mu_);
  MasterState Snapshot() EXCLUDES(mu_);
  MasterStats Stats() const;
  // Whether a task of the running engine has not turned for longer than `limit`: the engine
  // is wedged. Both tasks turn at least every second; false while stopped.
  bool Stalled(std::chrono::nanoseconds limit) const;

  // One supervision pass and one retry of failed resolutions at the monotonic time `now`.
  // The supervision task calls them on every tick; tests call them to drive time.
  void checkPeers(MonoTime now) EXCLUDES(mu_);
  void retryUnresolved(MonoTime now) EXCLUDES(mu_);

 private:
  friend class MasterTestPeer;

  struct peer {
    uint32_t addr = 0;
    std::string Addr;
    std::string ID;
    std::string Key;
    bool Expected = false;
    bool Seen = false;
    bool Online = false;
    bool Alerted = false;
    int64_t BootMs = 0;
    WallTime FirstSeen{};
    WallTime LastSeen{};      // shown
    MonoTime lastSeenMono{};  // measures silence
    MonoTime LastAlert{};     // zero while no alert is standing
    // While alerted: the heartbeats in a row since it was heard again (RecoverBeats).
    int row = 0;
  };
  struct event {
    PeerInfo info;
    bool never = false;  // not seen since the engine started
  };
  // A heartbeat of a batch that needs a log line or a callback.
  struct notice {
    PeerInfo info;
    int64_t bootMs = 0;  // the boot time the heartbeat brought
    bool first = false;
    bool recovered = false;
    bool held = false;  // heard again, but short of RecoverBeats in a row
    bool reboot = false;
    bool unknown = false;
  };
  struct heard {
    net::Endpoint from;
    protocol::Message msg;
  };

  // Receive path: a batch of datagrams is decoded, applied to the table under one lock and
  // answered with one send batch.
  void readLoop(net::UdpSocket* conn);
  void applyHeartbeats(const std::vector<heard>& batch, const ClockReading& clocks,
                       std::vector<notice>* notices) EXCLUDES(mu_);
  void report(const notice& n);
  void sendAcks(net::UdpSocket* conn, const std::vector<heard>& batch, WallTime now);
  PeerInfo peerInfoLocked(const peer& p, MonoTime now) REQUIRES(mu_);
  int localPortLocked() REQUIRES(mu_);

  // Resolution and supervision.
  void resolveExpected() EXCLUDES(mu_);
  // The configured entry's IPv4 address.
  Result<uint32_t> lookup(const std::string& entry) const;
  void addExpectedLocked(const std::string& entry, uint32_t addr) REQUIRES(mu_);
  void addIgnoredLocked(const std::string& entry, uint32_t addr) REQUIRES(mu_);
  void tickLoop();

  void log(Level level, std::string msg) const { opts_.Logf(level, std::move(msg)); }

  const MasterOptions opts_;
  const std::chrono::nanoseconds timeout_;
  const int64_t bootMs_;
  StopSignal stop_;
  std::atomic<uint64_t> heartbeats_{0};
  std::atomic<uint64_t> acks_{0};
  std::atomic<uint64_t> malformed_{0};
  Pulse readPulse_;
  Pulse tickPulse_;

  // Start and Stop run one at a time; Stop joins the task threads. Taken before mu_.
  Mutex lifeMu_ ACQUIRED_BEFORE(mu_);
  std::thread readThread_ GUARDED_BY(lifeMu_);
  std::thread tickThread_ GUARDED_BY(lifeMu_);

  Mutex mu_;  // the engine lock
  // Present from a successful Start on, also after Stop; the tasks use it through a pointer
  // taken at Start, and it lives as long as the engine.
  std::unique_ptr<net::UdpSocket> conn_ GUARDED_BY(mu_);
  WallTime started_ GUARDED_BY(mu_){};
  MonoTime startedMono_ GUARDED_BY(mu_){};
  // Keyed by the IPv4 address in host byte order.
  std::unordered_map<uint32_t, peer> peers_ GUARDED_BY(mu_);
  std::unordered_map<uint32_t, std::string> expected_ GUARDED_BY(mu_);  // address -> entry
  std::unordered_map<uint32_t, std::string> ignored_ GUARDED_BY(mu_);   // address -> entry
  std::set<std::string> ignoredNames_ GUARDED_BY(mu_);
  std::set<std::string> unresolved_ GUARDED_BY(mu_);
  bool resolving_ GUARDED_BY(mu_) = false;
  MonoTime lastResolve_ GUARDED_BY(mu_){};
};

// Builds a stopped engine with the defaults applied.
std::unique_ptr<Master> NewMaster(MasterOptions opts);

}  // namespace orvitane::heartbeat
