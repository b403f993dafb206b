/*
 * AlarmGate decides, under one mutex, whether a peer's offline or return event should raise an
 * alarm. It keeps mutes_ by peer (the empty key mutes every peer), acks_ of acknowledged outages,
 * offline_ of peers now offline with whether their alarm went out, and changes_ of state flips for
 * the flap rule. Offline, Returned, Rebooted and FirstHeard feed flapLocked, and heldLocked turns
 * its step and the mutes into a Verdict. revision_ counts mute changes, and Set and Remove return
 * a Change that Undo rolls back. Settle, Expire and DueAfter report the peers whose held-back
 * alarm is now due.
 */
#include "app/internal/alarm_gate.h"

#include <algorithm>
#include <set>

namespace orvitane::app {

namespace {

// A mute with a time is over once the time has come, even before Expire took it away.
bool active(const Mute& m, int64_t nowMs) { return m.UntilMs == 0 || m.UntilMs > nowMs; }

}  // namespace

void AlarmGate::Load(const std::vector<Mute>& mutes) {
  MutexLock lock(mu_);
  mutes_.clear();
  // Load replaces every mute; of two mutes for one peer the last wins. The revision rises, so the
  // loaded set counts as a change.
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
  // before stays empty when the peer had no mute, which Undo reads as erase.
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
  // With no change since, the revision goes back to its earlier value, so a saved revision still
  // matches; otherwise it moves on. Example: before 4, after 5: current 5 gives 4, current 7 gives
  // 8.
  revision_ = revision_ == c.revisionAfter ? c.revisionBefore : revision_ + 1;
}

bool AlarmGate::mutedLocked(const std::string& peer, int64_t nowMs) const {
  // The peer's own mute, then the program-wide one under the empty key; either, while active,
  // mutes it.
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

void AlarmGate::SetFlapRule(int64_t limit, int64_t windowMs) {
  MutexLock lock(mu_);
  // A negative limit becomes 0, which switches flap detection off.
  flapLimit_ = std::max<int64_t>(limit, 0);
  flapWindowMs_ = windowMs;
}

AlarmGate::FlapStep AlarmGate::flapLocked(const std::string& peer, std::optional<bool> offline,
                                          int64_t nowMs) {
  if (flapLimit_ == 0) return FlapStep::kNone;
  // With no state (a reboot that ends no outage) nothing is recorded; only a running flap holds
  // the alarm.
  if (!offline) return flappingLocked(peer) ? FlapStep::kHeld : FlapStep::kNone;
  auto [it, fresh] = changes_.try_emplace(peer);
  changes& c = it->second;
  // The first event of a peer counts as a change; a repeat of the same state does not.
  const bool change = fresh || c.offline != *offline;
  c.offline = *offline;
  if (!change) return c.flapping ? FlapStep::kHeld : FlapStep::kNone;
  c.last = nowMs;
  // While flapping, a change only moves last forward, which Settle measures stability from.
  if (c.flapping) return FlapStep::kHeld;
  c.at.push_back(nowMs);
  const int64_t window = flapWindowMs_;
  // find_if finds the first time still inside the window; all before it are erased. Example:
  // window 60000, now 100000, times 30000, 50000, 90000, 100000: only 30000 goes.
  const auto stale = std::find_if(c.at.begin(), c.at.end(),
                                  [nowMs, window](int64_t t) { return nowMs - t < window; });
  c.at.erase(c.at.begin(), stale);
  // With three times left, a limit of 2 starts flapping and a limit of 3 does not.
  if (static_cast<int64_t>(c.at.size()) <= flapLimit_) return FlapStep::kNone;
  c.at.clear();
  c.flapping = true;
  c.since = nowMs;
  return FlapStep::kStarted;
}

bool AlarmGate::flappingLocked(const std::string& peer) const {
  auto it = changes_.find(peer);
  return it != changes_.end() && it->second.flapping;
}

AlarmGate::Verdict AlarmGate::heldLocked(const std::string& peer, int64_t nowMs,
                                         FlapStep f) const {
  // A mute outranks flapping: a muted peer gets kMuted even on the change that starts a flap.
  if (mutedLocked(peer, nowMs)) return Verdict::kMuted;
  switch (f) {
    case FlapStep::kStarted:
      return Verdict::kFlapStarted;
    case FlapStep::kHeld:
      return Verdict::kFlapping;
    case FlapStep::kNone:
      break;
  }
  return Verdict::kAlert;
}

std::vector<FlappingPeer> AlarmGate::Flapping() const {
  MutexLock lock(mu_);
  std::vector<FlappingPeer> out;
  for (const auto& [peer, c] : changes_) {
    if (c.flapping) out.push_back(FlappingPeer{peer, c.since});
  }
  return out;
}

std::vector<std::string> AlarmGate::Settle(int64_t nowMs, std::vector<std::string>* due) {
  MutexLock lock(mu_);
  std::vector<std::string> settled;
  for (auto it = changes_.begin(); it != changes_.end();) {
    changes& c = it->second;
    // Stable once a whole window has passed since the last change; with the rule off every flap is
    // stable.
    const bool stable = flapLimit_ == 0 || nowMs - c.last >= flapWindowMs_;
    if (c.flapping && stable) {
      c.flapping = false;
      settled.push_back(it->first);
      // A peer still offline, unacknowledged and unmuted when its flap ends gets its held alarm
      // through due, so due must not be null when a flap can end.
      if (offline_.count(it->first) > 0 && acks_.count(it->first) == 0 &&
          !mutedLocked(it->first, nowMs)) {
        due->push_back(it->first);
      }
    }
    // A peer long back counts as new: its next outage is a change either way.
    if (flapLimit_ == 0 || (!c.flapping && !c.offline && stable)) {
      it = changes_.erase(it);
    } else {
      ++it;
    }
  }
  return settled;
}

std::optional<int64_t> AlarmGate::NextSettle() const {
  MutexLock lock(mu_);
  std::optional<int64_t> next;
  for (const auto& [peer, c] : changes_) {
    if (!c.flapping) continue;
    // With the rule off a flap is due at once; otherwise one window after its last change.
    const int64_t at = flapLimit_ == 0 ? 0 : c.last + flapWindowMs_;
    if (!next || at < *next) next = at;
  }
  return next;
}

AlarmGate::Verdict AlarmGate::Offline(const std::string& peer, int64_t nowMs) {
  MutexLock lock(mu_);
  // operator[] adds a newly offline peer with no alarm yet; an existing entry keeps its flag.
  bool& alarmed = offline_[peer];
  const Verdict v = heldLocked(peer, nowMs, flapLocked(peer, true, nowMs));
  // A held verdict leaves alarmed false, so Returned treats the later return as unheard.
  if (v != Verdict::kAlert) return v;
  alarmed = true;  // an acknowledged outage had its alarm before
  if (acks_.count(peer) > 0) return Verdict::kAcknowledged;
  return Verdict::kAlert;
}

void AlarmGate::Alarmed(const std::string& peer) {
  MutexLock lock(mu_);
  // Marks an alarm raised later for a peer already offline; an unknown peer is ignored.
  if (auto it = offline_.find(peer); it != offline_.end()) it->second = true;
}

void AlarmGate::endOnlineMuteLocked(const std::string& key, std::vector<Mute>* ended) {
  auto it = mutes_.find(key);
  // Only mutes with UntilOnline end here; timed and open mutes stay.
  if (it == mutes_.end() || !it->second.UntilOnline) return;
  ended->push_back(std::move(it->second));
  mutes_.erase(it);
  ++revision_;
}

void AlarmGate::backLocked(const std::string& peer, std::vector<Mute>* ended) {
  offline_.erase(peer);
  acks_.erase(peer);
  endOnlineMuteLocked(peer, ended);
  // The program-wide until-online mute ends only once no peer is offline.
  if (offline_.empty()) endOnlineMuteLocked("", ended);
}

AlarmGate::Verdict AlarmGate::Returned(const std::string& peer, int64_t nowMs,
                                       std::vector<Mute>* ended) {
  MutexLock lock(mu_);
  auto it = offline_.find(peer);
  // unheard: the peer was offline but its outage alarm never went out.
  const bool unheard = it != offline_.end() && !it->second;
  Verdict v = heldLocked(peer, nowMs, flapLocked(peer, false, nowMs));
  // A return from an outage that was never announced stays quiet as kMuted.
  if (v == Verdict::kAlert && unheard) v = Verdict::kMuted;
  backLocked(peer, ended);
  return v;
}

void AlarmGate::FirstHeard(const std::string& peer, int64_t, std::vector<Mute>* ended) {
  MutexLock lock(mu_);
  if (offline_.count(peer) > 0) return;  // the return follows and ends the outage
  // Back while nothing watched it: no change that anyone was told of.
  if (auto it = changes_.find(peer); it != changes_.end()) it->second.offline = false;
  backLocked(peer, ended);
}

AlarmGate::Verdict AlarmGate::Rebooted(const std::string& peer, int64_t nowMs, bool endsOutage,
                                       std::vector<Mute>* ended) {
  MutexLock lock(mu_);
  // Only a peer the gate holds as offline comes back; otherwise flapLocked gets nullopt and
  // records nothing.
  const bool back = endsOutage && offline_.count(peer) > 0;
  const Verdict v =
      heldLocked(peer, nowMs, flapLocked(peer, back ? std::optional(false) : std::nullopt, nowMs));
  if (back) backLocked(peer, ended);
  return v;
}

bool AlarmGate::Acknowledge(const Acknowledgement& ack) {
  MutexLock lock(mu_);
  // The engine's report said offline (and alarmed); the table may not know yet when its
  // callback is late.
  offline_.emplace(ack.Peer, true);
  // emplace keeps an earlier entry: false when the peer was already acknowledged, and the first
  // acknowledgement stays.
  return acks_.emplace(ack.Peer, ack).second;
}

std::vector<Mute> AlarmGate::Expire(int64_t nowMs) {
  MutexLock lock(mu_);
  std::vector<Mute> ended;
  for (auto it = mutes_.begin(); it != mutes_.end();) {
    // UntilMs 0 means no end; the test agrees with active, so a mute ends exactly when it stops
    // muting.
    if (it->second.UntilMs != 0 && it->second.UntilMs <= nowMs) {
      ended.push_back(std::move(it->second));
      it = mutes_.erase(it);
    } else {
      ++it;
    }
  }
  // One revision step for all mutes ended in this call.
  if (!ended.empty()) ++revision_;
  return ended;
}

std::optional<int64_t> AlarmGate::NextEnd() const {
  MutexLock lock(mu_);
  std::optional<int64_t> next;
  for (const auto& [peer, m] : mutes_) {
    // The earliest end of a timed mute, empty when none, tells the caller when Expire is next
    // needed.
    if (m.UntilMs != 0 && (!next || m.UntilMs < *next)) next = m.UntilMs;
  }
  return next;
}

void AlarmGate::WatchStopped() {
  MutexLock lock(mu_);
  // Only offline_ is cleared; acks_, mutes and flap state stay.
  offline_.clear();
}

std::vector<std::string> AlarmGate::DueAfter(const std::vector<Mute>& ended,
                                             int64_t nowMs) const {
  MutexLock lock(mu_);
  // A set, so a peer ended by both its own and the program-wide mute is reported once.
  std::set<std::string> due;
  for (const Mute& m : ended) {
    if (m.Peer.empty()) {
      // Ending the program-wide mute makes every offline peer a candidate.
      for (const auto& [peer, alarmed] : offline_) due.insert(peer);
    } else if (offline_.count(m.Peer) > 0) {
      due.insert(m.Peer);
    }
  }
  std::vector<std::string> out;
  for (const std::string& peer : due) {
    // A candidate is due only when not acknowledged, not flapping and not still held by another
    // mute.
    if (acks_.count(peer) == 0 && !flappingLocked(peer) && !mutedLocked(peer, nowMs)) {
      out.push_back(peer);
    }
  }
  return out;
}

}  // namespace orvitane::app
