// The wiring of a heartbeat engine: options from the configuration and the event callbacks
// that turn engine events into history lines and, unless muted or acknowledged, alerts.
#include <chrono>
#include <type_traits>
#include <variant>

#include "app/internal/alarm_gate.h"
#include "app/internal/alert_texts.h"
#include "app/app.h"
#include "common/clock.h"
#include "heartbeat/boot_label.h"

namespace orvitane::app {

using Verdict = AlarmGate::Verdict;

namespace {

// What the flapping rule counted and how long the peer's alarms rest; who names the peer.
std::string flapDetail(const config::AlertsConfig& a, const char* who) {
  return fmt::format(
      "Mehr als {} Wechsel in {} min. Weitere Alarme ruhen, bis {} {} min lang stabil ist.",
      a.FlapLimit, a.FlapMinutes, who, a.FlapMinutes);
}

}  // namespace

bool App::alarmsEnabledFor(const heartbeat::PeerInfo& p) {
  // The live list, not the one of the start: switching a slave's alerts needs no restart.
  const std::string& key = peerKey(p);
  MutexLock lock(mu_);
  return cfg_.Master.AlertsEnabled(key);
}

bool App::EngineStalled(std::chrono::nanoseconds limit) {
  Engine engine;
  {
    MutexLock lock(mu_);
    engine = engine_;
  }
  return std::visit(
      [limit](const auto& e) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return false;
        } else {
          return e->Stalled(limit);
        }
      },
      engine);
}

// cfg is the normalised and validated copy of this start. The callbacks run on the engine's
// tasks: they take mu (alarmsEnabledFor), the alarm gate's and the alert manager's locks,
// never opMu, so stopLocked can wait for those tasks while it holds opMu. The gate decides
// before the history is written, so that a line tells whether the peer was muted.
App::Engine App::buildEngine(const config::Config& cfg) {
  const auto interval = std::chrono::seconds(cfg.IntervalSeconds);
  const auto repeat = std::chrono::minutes(cfg.Alerts.RepeatMinutes);
  auto logf = [logs = logs_](Level level, std::string msg) { logs->Add(level, std::move(msg)); };
  alert::Manager* alerts = alerts_.get();
  history::History* hist = history_.get();
  AlarmGate* gate = gate_.get();

  if (cfg.Mode == config::kModeSlave) {
    heartbeat::SlaveOptions o;
    o.MasterHost = cfg.Slave.MasterHost;
    o.MasterPort = static_cast<int>(cfg.Slave.MasterPort);
    o.ID = cfg.Slave.ID;
    o.BootTime = bootTime_;
    o.Interval = interval;
    o.Missed = cfg.MissedBeats;
    o.RepeatEvery = repeat;
    o.RecoverBeats = static_cast<int>(cfg.Alerts.RecoverBeats);
    o.Logf = logf;
    o.Now = clock_;
    // The history names the master by its configured host and tells it by its address; the
    // host is also its alarm key.
    const std::string host = cfg.Slave.MasterHost;
    auto flapped = [this, alerts, host, cfg](const heartbeat::SlaveState& s) {
      Log(Level::Warn, fmt::format("Master {} flattert – Alarme ruhen, bis er {} min lang stabil ist",
                                   s.Master, cfg.Alerts.FlapMinutes));
      alerts->Flapping(kRoleSlave, masterTarget(s), flapDetail(cfg.Alerts, "der Master"),
                       masterFacts(host, s));
    };
    o.OnFirstAck = [this, gate, hist, host](const heartbeat::SlaveState& s) {
      const int64_t now = nowMs();
      std::vector<Mute> ended;
      const bool muted = gate->Muted(host, now);
      gate->FirstHeard(host, now, &ended);
      // A master silent since the start is back with the return that follows, which may
      // wait for more acks: the history tells it then.
      if (!s.Alerted) hist->Record(history::Kind::kFirst, host, s.Master, 0, muted);
      mutesEnded(ended);
    };
    o.OnOffline = [this, alerts, gate, hist, host, flapped](const heartbeat::SlaveState& s) {
      const Verdict v = gate->Offline(host, nowMs());
      hist->Record(history::Kind::kOffline, host, s.Master, 0, v == Verdict::kMuted);
      if (v == Verdict::kFlapStarted) flapped(s);
      if (v != Verdict::kAlert) return;
      alerts->Offline(kRoleSlave, masterTarget(s), slaveDetail(s), masterFacts(host, s));
    };
    o.OnOnline = [this, alerts, gate, hist, host, flapped](const heartbeat::SlaveState& s) {
      std::vector<Mute> ended;
      const Verdict v = gate->Returned(host, nowMs(), &ended);
      hist->Record(history::Kind::kOnline, host, s.Master, 0, v == Verdict::kMuted);
      mutesEnded(ended);
      if (v == Verdict::kFlapStarted) flapped(s);
      if (v != Verdict::kAlert) return;
      alerts->Online(kRoleSlave, masterTarget(s), "Der Master antwortet wieder.",
                     masterFacts(host, s));
    };
    o.OnReboot = [this, alerts, gate, hist, host](const heartbeat::SlaveState& s) {
      // A master back after an outage is reported as back by the check that follows.
      std::vector<Mute> ended;
      const Verdict v = gate->Rebooted(host, nowMs(), /*endsOutage=*/false, &ended);
      // Folded per interval in force, the master's once the slave has taken it over.
      hist->Record(history::Kind::kReboot, host, s.Master, s.IntervalMs, v == Verdict::kMuted);
      if (v != Verdict::kAlert) return;
      alerts->Reboot(kRoleSlave, masterTarget(s),
                     fmt::format("Der Master wurde neu gestartet. Letzter Boot: {}.",
                                 heartbeat::BootTimeLabel(s.MasterBootMs)),
                     masterFacts(host, s));
    };
    return std::shared_ptr<heartbeat::Slave>(heartbeat::NewSlave(std::move(o)));
  }

  heartbeat::MasterOptions o;
  o.ListenPort = static_cast<int>(cfg.Master.ListenPort);
  o.Expected = cfg.Master.Slaves.items();
  o.Ignore = cfg.Master.DisabledSlaves.items();
  o.BootTime = bootTime_;
  o.Interval = interval;
  o.Missed = static_cast<int>(cfg.MissedBeats);
  o.RepeatEvery = repeat;
  o.RecoverBeats = static_cast<int>(cfg.Alerts.RecoverBeats);
  o.Logf = logf;
  o.Now = clock_;
  // The history keeps every supervised peer's transitions, alarms switched off or not; a
  // sender outside the slave list is never supervised and has none.
  // A slave whose boot value flaps reboots with every heartbeat; the history folds those
  // into one line per interval (the alerts see each).
  auto record = [hist, intervalMs = ToMillis(interval)](
                    history::Kind kind, const heartbeat::PeerInfo& p, bool muted) {
    if (p.Expected) hist->Record(kind, p.Label(), p.Addr, intervalMs, muted);
  };
  auto flapped = [this, alerts, cfg](const heartbeat::PeerInfo& p) {
    Log(Level::Warn, fmt::format("Slave {} ({}) flattert – Alarme ruhen, bis er {} min lang stabil ist",
                                 p.Label(), p.Addr, cfg.Alerts.FlapMinutes));
    if (!alarmsEnabledFor(p)) return;
    alerts->Flapping(kRoleMaster, peerTarget(p), flapDetail(cfg.Alerts, "der Slave"),
                     slaveFacts(p));
  };
  o.OnFirst = [this, gate, record](const heartbeat::PeerInfo& p) {
    if (!p.Expected) return;  // never supervised: no outage, no mute that waits for it
    const int64_t now = nowMs();
    std::vector<Mute> ended;
    const bool muted = gate->Muted(peerKey(p), now);
    gate->FirstHeard(peerKey(p), now, &ended);
    // A slave silent since the start is back with the return that follows, which may wait
    // for more heartbeats: the history tells it then.
    if (!p.Alerted) record(history::Kind::kFirst, p, muted);
    mutesEnded(ended);
  };
  o.OnOffline = [this, alerts, gate, cfg, record, flapped](const heartbeat::PeerInfo& p) {
    const Verdict v = gate->Offline(peerKey(p), nowMs());
    record(history::Kind::kOffline, p, v == Verdict::kMuted);
    if (v == Verdict::kFlapStarted) flapped(p);
    if (v != Verdict::kAlert || !alarmsEnabledFor(p)) return;
    alerts->Offline(kRoleMaster, peerTarget(p), peerDetail(p, cfg), slaveFacts(p));
  };
  o.OnOnline = [this, alerts, gate, record, flapped](const heartbeat::PeerInfo& p) {
    std::vector<Mute> ended;
    const Verdict v = gate->Returned(peerKey(p), nowMs(), &ended);
    record(history::Kind::kOnline, p, v == Verdict::kMuted);
    mutesEnded(ended);
    if (v == Verdict::kFlapStarted) flapped(p);
    if (v != Verdict::kAlert || !alarmsEnabledFor(p)) return;
    alerts->Online(kRoleMaster, peerTarget(p), "Der Slave sendet wieder Heartbeats.",
                   slaveFacts(p));
  };
  o.OnReboot = [this, alerts, gate, record, flapped](const heartbeat::PeerInfo& p) {
    // A slave back with a new boot time is reported by this event alone.
    std::vector<Mute> ended;
    const Verdict v = gate->Rebooted(peerKey(p), nowMs(), /*endsOutage=*/true, &ended);
    record(history::Kind::kReboot, p, v == Verdict::kMuted);
    mutesEnded(ended);
    if (v == Verdict::kFlapStarted) flapped(p);
    if (v != Verdict::kAlert || !alarmsEnabledFor(p)) return;
    alerts->Reboot(kRoleMaster, peerTarget(p),
                   fmt::format("Der Slave wurde neu gestartet. Letzter Boot: {}.",
                               heartbeat::BootTimeLabel(p.BootMs)),
                   slaveFacts(p));
  };
  return std::shared_ptr<heartbeat::Master>(heartbeat::NewMaster(std::move(o)));
}

}  // namespace orvitane::app
