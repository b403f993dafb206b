#include "app/internal/alarm_gate.h"

#include <set>

namespace orvitane::app {

namespace {

// A mute with a time is over once the time has come, even before Expire took it away.
bool active(const Mute& m, int64_t nowMs) { return m.UntilMs == 0 || m.UntilMs > nowMs; }

}  // namespace

void AlarmGate::Load(const std::vector<Mute>& mutes) {
  MutexLock lock(mu_);
  mutes_.clear();
  for (const Mute& m : mutes) mutes_[m.Peer] = m;
  ++revision_;
}

std::vector<Mute> AlarmGate::Mutes(uint64_t* revision) const {
  MutexLock lock(mu_);
  if (revision != nullptr) *revision = revision_;
  std::vector<Mute> out;
  out.reserve(mutes_.size());
  for (const auto& [peer, m] : mutes_) out.push_back(m);
  return out;
}

std::vector<Acknowledgement> AlarmGate::Acks() const {
  MutexLock lock(mu_);
  std::vector<Acknowledgement> out;
  out.reserve(acks_.size());
  for (const auto& [peer, a] : acks_) out.push_back(a);
  return out;
}

size_t AlarmGate::MuteCount() const {
  MutexLock lock(mu_);
  return mutes_.size();
}

bool AlarmGate::HasMute(const std::string& peer) const {
  MutexLock lock(mu_);
  return mutes_.count(peer) > 0;
}

AlarmGate::Change AlarmGate::Set(const Mute& m) {
  MutexLock lock(mu_);
  Change c;
  c.peer = m.Peer;
  if (auto it = mutes_.find(m.Peer); it != mutes_.end()) c.before = it->second;
  c.revisionBefore = revision_;
  mutes_[m.Peer] = m;
  c.revisionAfter = ++revision_;
  return c;
}

std::optional<AlarmGate::Change> AlarmGate::Remove(const std::string& peer) {
  MutexLock lock(mu_);
  auto it = mutes_.find(peer);
  if (it == mutes_.end()) return std::nullopt;
  Change c;
  c.peer = peer;
  c.before = std::move(it->second);
  c.revisionBefore = revision_;
  mutes_.erase(it);
  c.revisionAfter = ++revision_;
  return c;
}

void AlarmGate::Undo(const Change& c) {
  MutexLock lock(mu_);
  if (c.before) {
    mutes_[c.peer] = *c.before;
  } else {
    mutes_.erase(c.peer);
  }
  revision_ = revision_ == c.revisionAfter ? c.revisionBefore : revision_ + 1;
}

bool AlarmGate::mutedLocked(const std::string& peer, int64_t nowMs) const {
  for (const std::string& key : {peer, std::string()}) {
    auto it = mutes_.find(key);
    if (it != mutes_.end() && active(it->second, nowMs)) return true;
  }
  return false;
}

bool AlarmGate::Muted(const std::string& peer, int64_t nowMs) const {
  MutexLock lock(mu_);
  return mutedLocked(peer, nowMs);
}

bool AlarmGate::Acknowledged(const std::string& peer) const {
  MutexLock lock(mu_);
  return acks_.count(peer) > 0;
}

AlarmGate::Verdict AlarmGate::Offline(const std::string& peer, int64_t nowMs) {
  MutexLock lock(mu_);
  bool& alarmed = offline_[peer];
  if (mutedLocked(peer, nowMs)) return Verdict::kMuted;
  alarmed = true;  // an acknowledged outage had its alarm before
  if (acks_.count(peer) > 0) return Verdict::kAcknowledged;
  return Verdict::kAlert;
}

void AlarmGate::Alarmed(const std::string& peer) {
  MutexLock lock(mu_);
  if (auto it = offline_.find(peer); it != offline_.end()) it->second = true;
}

void AlarmGate::endOnlineMuteLocked(const std::string& key, std::vector<Mute>* ended) {
  auto it = mutes_.find(key);
  if (it == mutes_.end() || !it->second.UntilOnline) return;
  ended->push_back(std::move(it->second));
  mutes_.erase(it);
  ++revision_;
}

void AlarmGate::backLocked(const std::string& peer, std::vector<Mute>* ended) {
  offline_.erase(peer);
  acks_.erase(peer);
  endOnlineMuteLocked(peer, ended);
  if (offline_.empty()) endOnlineMuteLocked("", ended);
}

AlarmGate::Verdict AlarmGate::Returned(const std::string& peer, int64_t nowMs,
                                       std::vector<Mute>* ended) {
  MutexLock lock(mu_);
  auto it = offline_.find(peer);
  const bool unheard = it != offline_.end() && !it->second;
  const Verdict v = mutedLocked(peer, nowMs) || unheard ? Verdict::kMuted : Verdict::kAlert;
  backLocked(peer, ended);
  return v;
}

void AlarmGate::FirstHeard(const std::string& peer, int64_t, std::vector<Mute>* ended) {
  MutexLock lock(mu_);
  if (offline_.count(peer) > 0) return;  // the return follows and ends the outage
  backLocked(peer, ended);
}

AlarmGate::Verdict AlarmGate::Rebooted(const std::string& peer, int64_t nowMs, bool endsOutage,
                                       std::vector<Mute>* ended) {
  MutexLock lock(mu_);
  const Verdict v = mutedLocked(peer, nowMs) ? Verdict::kMuted : Verdict::kAlert;
  if (endsOutage && offline_.count(peer) > 0) backLocked(peer, ended);
  return v;
}

bool AlarmGate::Acknowledge(const Acknowledgement& ack) {
  MutexLock lock(mu_);
  // The engine's report said offline (and alarmed); the table may not know yet when its
  // callback is late.
  offline_.emplace(ack.Peer, true);
  return acks_.emplace(ack.Peer, ack).second;
}

std::vector<Mute> AlarmGate::Expire(int64_t nowMs) {
  MutexLock lock(mu_);
  std::vector<Mute> ended;
  for (auto it = mutes_.begin(); it != mutes_.end();) {
    if (it->second.UntilMs != 0 && it->second.UntilMs <= nowMs) {
      ended.push_back(std::move(it->second));
      it = mutes_.erase(it);
    } else {
      ++it;
    }
  }
  if (!ended.empty()) ++revision_;
  return ended;
}

std::optional<int64_t> AlarmGate::NextEnd() const {
  MutexLock lock(mu_);
  std::optional<int64_t> next;
  for (const auto& [peer, m] : mutes_) {
    if (m.UntilMs != 0 && (!next || m.UntilMs < *next)) next = m.UntilMs;
  }
  return next;
}

void AlarmGate::WatchStopped() {
  MutexLock lock(mu_);
  offline_.clear();
}

std::vector<std::string> AlarmGate::DueAfter(const std::vector<Mute>& ended,
                                             int64_t nowMs) const {
  MutexLock lock(mu_);
  std::set<std::string> due;
  for (const Mute& m : ended) {
    if (m.Peer.empty()) {
      for (const auto& [peer, alarmed] : offline_) due.insert(peer);
    } else if (offline_.count(m.Peer) > 0) {
      due.insert(m.Peer);
    }
  }
  std::vector<std::string> out;
  for (const std::string& peer : due) {
    if (acks_.count(peer) == 0 && !mutedLocked(peer, nowMs)) out.push_back(peer);
  }
  return out;
}

}  // namespace orvitane::app
