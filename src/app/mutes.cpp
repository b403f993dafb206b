// Mutes and acknowledgements: the page's operations, the mute task that ends each mute and
// each peer's flapping on time, the mutes file, and the one alarm a peer gets when its mute
// or its flapping ends during its outage.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "app/app.h"
#include "app/internal/alarm_gate.h"
#include "app/internal/alert_texts.h"
#include "app/internal/mute_file.h"
#include "common/format.h"
#include "config/text.h"

namespace orvitane::app {

namespace {

// The mute task looks again at least this often, so that a wall clock set forward or back
// moves the end of a mute by no more than this.
constexpr auto kMuteRecheck = std::chrono::seconds(30);

std::string mutedLine(const Mute& m) {
  return fmt::format("Alarme für {} stumm bis {}", MuteSubject(m.Peer), MuteEnd(m));
}

std::string activeLine(const Mute& m) {
  return fmt::format("Alarme für {} wieder aktiv", MuteSubject(m.Peer));
}

}  // namespace

void App::loadMutes() {
  if (muteDir_.empty()) return;
  Result<std::vector<Mute>> loaded = LoadMutes(fs_, muteDir_);
  if (!loaded.ok()) {
    Log(Level::Warn,
        fmt::format("Stummschaltungen konnten nicht gelesen werden, keine ist aktiv: {}",
                    loaded.error()));
    return;
  }
  gate_->Load(*loaded);
  MutexLock lock(muteFileMu_);
  gate_->Mutes(&mutesSaved_);  // the file holds exactly these
}

Error App::saveMutesLocked() {
  uint64_t revision = 0;
  std::vector<Mute> mutes = gate_->Mutes(&revision);
  if (revision == mutesSaved_) return Error();
  if (!muteDir_.empty()) {
    Error warning;
    RETURN_IF_ERROR(SaveMutes(fs_, muteDir_, mutes, &warning));
    warnDirSync(warning);
  }
  mutesSaved_ = revision;
  muteSaveFailed_ = false;
  return Error();
}

void App::saveMutesLogged() {
  MutexLock lock(muteFileMu_);
  Error err = saveMutesLocked();
  if (err.ok() || muteSaveFailed_) return;
  // Tried again at every look of the mute task; one line until it works again.
  muteSaveFailed_ = true;
  Log(Level::Warn, fmt::format("Stummschaltungen nicht gespeichert: {}", err));
}

Error App::SetMute(const std::string& peer, const MuteSpan& span) {
  ASSIGN_OR_RETURN(Mute m, MakeMute(peer, span, nowMs()));
  {
    MutexLock lock(muteFileMu_);
    if (!gate_->HasMute(m.Peer) && gate_->MuteCount() >= kMaxMutes) {
      return Error(fmt::format("höchstens {} Stummschaltungen möglich", kMaxMutes));
    }
    const AlarmGate::Change change = gate_->Set(m);
    if (Error err = saveMutesLocked(); !err.ok()) {
      gate_->Undo(change);
      return Error::Wrap(kErrMutesNotSaved, err);
    }
  }
  Log(Level::Info, mutedLine(m));
  muteWake_.Notify();  // perhaps the earliest end now
  return Error();
}

Error App::ClearMute(const std::string& peer) {
  ASSIGN_OR_RETURN(std::string key, CheckPeerKey(peer));
  std::optional<AlarmGate::Change> removed;
  {
    MutexLock lock(muteFileMu_);
    removed = gate_->Remove(key);
    if (!removed) return Error();
    if (Error err = saveMutesLocked(); !err.ok()) {
      gate_->Undo(*removed);
      return Error::Wrap(kErrMutesNotSaved, err);
    }
  }
  Log(Level::Info, activeLine(*removed->before));
  alarmAfterMutes({*removed->before}, nowMs());
  return Error();
}

void App::mutesEnded(const std::vector<Mute>& ended) {
  if (ended.empty()) return;
  for (const Mute& m : ended) Log(Level::Info, activeLine(m));
  muteWake_.Notify();  // the mute task saves; the engine does not wait for the disk
}

void App::ExpireMutes(int64_t now) {
  std::vector<Mute> ended = gate_->Expire(now);
  saveMutesLogged();  // also what the engine callbacks changed
  for (const Mute& m : ended) Log(Level::Info, activeLine(m));
  alarmAfterMutes(ended, now);
}

void App::SettleFlaps(int64_t now) {
  std::vector<std::string> due;
  for (const std::string& peer : gate_->Settle(now, &due)) {
    Log(Level::Info, fmt::format("{} flattert nicht mehr", peer));
  }
  raiseHeldAlarms(due);
}

void App::keepMutes() {
  for (;;) {
    const int64_t now = nowMs();
    ExpireMutes(now);
    SettleFlaps(now);
    std::chrono::milliseconds wait = kMuteRecheck;
    for (std::optional<int64_t> next : {gate_->NextEnd(), gate_->NextSettle()}) {
      if (!next) continue;
      wait = std::clamp(std::chrono::milliseconds(*next - now), std::chrono::milliseconds(0),
                        wait);
    }
    if (muteWake_.WaitUntil(MonoClock::now() + wait) == ResetSignal::Wake::kStop) return;
  }
}

void App::alarmAfterMutes(const std::vector<Mute>& ended, int64_t now) {
  raiseHeldAlarms(gate_->DueAfter(ended, now));
}

void App::raiseHeldAlarms(const std::vector<std::string>& due) {
  if (due.empty()) return;
  Engine engine;
  config::Config cfg;
  {
    MutexLock lock(mu_);
    if (!running_) return;
    engine = engine_;
    cfg = cfg_;
  }
  // The snapshot, taken now, tells whether the peer is still offline and how long for.
  if (auto* m = std::get_if<std::shared_ptr<heartbeat::Master>>(&engine)) {
    std::map<std::string, heartbeat::PeerInfo> offline;
    for (heartbeat::PeerInfo& p : (*m)->Snapshot().Peers) {
      if (p.Expected && p.Alerted) offline.emplace(peerKey(p), std::move(p));
    }
    for (const std::string& key : due) {
      auto it = offline.find(key);
      if (it == offline.end() || !alarmsEnabledFor(it->second)) continue;
      gate_->Alarmed(key);
      alerts_->Offline(kRoleMaster, peerTarget(it->second), peerDetail(it->second, cfg),
                       slaveFacts(it->second));
    }
  } else if (auto* sl = std::get_if<std::shared_ptr<heartbeat::Slave>>(&engine)) {
    if (std::find(due.begin(), due.end(), cfg.Slave.MasterHost) == due.end()) return;
    heartbeat::SlaveState s = (*sl)->Snapshot();
    if (!s.Alerted) return;
    gate_->Alarmed(cfg.Slave.MasterHost);
    alerts_->Offline(kRoleSlave, masterTarget(s), slaveDetail(s), masterFacts(cfg.Slave.MasterHost, s));
  }
}

Error App::Acknowledge(const std::string& peer, const std::string& by) {
  std::string key(config::TrimSpace(peer));
  if (key.empty()) return Error("Peer fehlt");
  Engine engine;
  bool running = false;
  std::string host;
  {
    MutexLock lock(mu_);
    engine = engine_;
    running = running_;
    host = cfg_.Slave.MasterHost;
  }
  // The peer as the running engine sees it: its name and address for the history.
  struct Seen {
    std::string name;
    std::string addr;
    bool offline = false;
  };
  std::optional<Seen> seen;
  if (!running) {
    // Nothing is watched, so nothing is offline.
  } else if (auto* m = std::get_if<std::shared_ptr<heartbeat::Master>>(&engine)) {
    for (const heartbeat::PeerInfo& p : (*m)->Snapshot().Peers) {
      if (p.Expected && peerKey(p) == key) {
        seen = Seen{p.Label(), p.Addr, p.Alerted};
        break;
      }
    }
  } else if (auto* sl = std::get_if<std::shared_ptr<heartbeat::Slave>>(&engine)) {
    if (key == host) {
      heartbeat::SlaveState s = (*sl)->Snapshot();
      seen = Seen{host, s.Master, s.Alerted};
    }
  }
  if (!seen) return Error(fmt::format("unbekannter Peer {}", Quoted(key)));
  if (!seen->offline) return Error(fmt::format("Peer {} ist nicht offline", Quoted(key)));
  if (!gate_->Acknowledge(Acknowledgement{key, nowMs(), by})) return Error();  // already
  Log(Level::Info, fmt::format("Ausfall von {} quittiert ({})", key, by));
  history_->RecordAck(seen->name, seen->addr, by);
  return Error();
}

}  // namespace orvitane::app
