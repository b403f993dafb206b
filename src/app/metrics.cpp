// The numbers behind /metrics: the running engine's peers, the history's counts and the
// counters of every engine since the program started.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "app/internal/alarm_gate.h"
#include "app/internal/alert_texts.h"

namespace orvitane::app {

namespace {

using MasterPtr = std::shared_ptr<heartbeat::Master>;
using SlavePtr = std::shared_ptr<heartbeat::Slave>;

// Adds the three master counters to m; used for the retired totals and for each live or stopping
// master.
void addMaster(Metrics& m, const heartbeat::MasterStats& s) {
  m.HeartbeatsReceived += s.HeartbeatsReceived;
  m.AcksSent += s.AcksSent;
  m.Malformed += s.Malformed;
}

}  // namespace

// Folds the final counters of an engine being dropped into the past totals, then empties stopping_
// and the caller's engine. The engine's stats are read before mu_ is taken.
void App::retireCounters(Engine& engine) {
  heartbeat::MasterStats master;
  uint64_t sent = 0;
  uint64_t acks = 0;
  // At most one of the two alternatives matches; an empty engine leaves every counter at zero.
  if (auto* e = std::get_if<MasterPtr>(&engine)) master = (*e)->Stats();
  if (auto* e = std::get_if<SlavePtr>(&engine)) {
    heartbeat::SlaveState s = (*e)->Snapshot();
    sent = s.Sent;
    acks = s.Acks;
  }
  {
    // In one step with dropping it, so that a scrape never sees a counter go back.
    MutexLock lock(mu_);
    pastMaster_.HeartbeatsReceived += master.HeartbeatsReceived;
    pastMaster_.AcksSent += master.AcksSent;
    pastMaster_.Malformed += master.Malformed;
    pastSent_ += sent;
    pastAcks_ += acks;
    stopping_ = Engine{};
  }
  engine = Engine{};
}

bool App::MetricsEnabled() {
  MutexLock lock(mu_);
  return cfg_.Metrics;
}

// Each total is the retired counters plus those of the running engine and of one still stopping,
// so counts from engines already dropped are kept.
Metrics App::CollectMetrics() {
  Metrics m;
  Engine engine;
  Engine stopping;
  std::string masterHost;
  {
    MutexLock lock(mu_);
    // Copying the shared pointers under mu_ keeps both engines alive while they are read after the
    // lock is released.
    engine = engine_;
    stopping = stopping_;
    masterHost = cfg_.Slave.MasterHost;
    addMaster(m, pastMaster_);
    m.HeartbeatsSent = pastSent_;
    m.AcksReceived = pastAcks_;
  }
  // Snapshots and stats outside mu: they take the engines' own locks.
  for (Engine* e : {&engine, &stopping}) {
    if (auto* master = std::get_if<MasterPtr>(e)) addMaster(m, (*master)->Stats());
    if (auto* slave = std::get_if<SlavePtr>(e)) {
      heartbeat::SlaveState s = (*slave)->Snapshot();
      m.HeartbeatsSent += s.Sent;
      m.AcksReceived += s.Acks;
    }
  }
  m.Alerts = alerts_->Counted();

  const std::map<std::string, history::PeerCounts> counts = history_->Counts();
  const int64_t now = nowMs();
  // Reboot and outage counts are looked up by address, mute and acknowledgement state by alarm
  // key; a peer with no history entry keeps the PeerMetrics defaults.
  auto counted = [&counts, &now, this](PeerMetrics& p, const std::string& key) {
    if (auto it = counts.find(p.Addr); it != counts.end()) {
      p.Reboots = it->second.Reboots;
      p.Outages = it->second.Outages;
    }
    p.Muted = gate_->Muted(key, now);
    p.Acknowledged = gate_->Acknowledged(key);
  };
  if (auto* master = std::get_if<MasterPtr>(&engine)) {
    m.Mode = config::kModeMaster;
    for (const heartbeat::PeerInfo& info : (*master)->Snapshot().Peers) {
      if (!info.Expected) continue;  // never supervised, so never up or down
      PeerMetrics p;
      p.Peer = info.Label();
      p.Addr = info.Addr;
      p.Up = info.Online;
      p.SilentMs = info.SilentMs;
      counted(p, peerKey(info));
      m.Peers.push_back(std::move(p));
    }
  } else if (auto* slave = std::get_if<SlavePtr>(&engine)) {
    m.Mode = config::kModeSlave;
    heartbeat::SlaveState s = (*slave)->Snapshot();
    PeerMetrics p;
    p.Peer = masterHost;
    p.Addr = s.Master;
    p.Up = s.Connected;
    p.SilentMs = s.SilentMs;
    // On a slave the alarm key is the configured master host, not the address in use.
    counted(p, masterHost);
    m.Peers.push_back(std::move(p));
    // Round-trip time is reported only once an ack has arrived.
    if (s.GotAck) m.RTTMs = s.RTTMs;
  }
  return m;
}

}  // namespace orvitane::app
