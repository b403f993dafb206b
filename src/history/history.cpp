#include "history/history.h"

#include <algorithm>

#include "common/clock.h"

namespace orvitane::history {

History::History(Options opts) : opts_(std::move(opts)) {
  if (!opts_.nowMs) opts_.nowMs = NowUnixMillis;
  std::vector<Event> loaded;
  if (!opts_.dir.empty()) {
    JournalOptions jo;
    jo.dir = opts_.dir;
    jo.fs = opts_.fs;
    jo.logf = opts_.logf;
    jo.rotateBytes = opts_.rotateBytes;
    journal_ = Journal::Open(std::move(jo), &loaded);
  }
  MutexLock lock(mu_);
  size_t skip = loaded.size() > opts_.memoryLimit ? loaded.size() - opts_.memoryLimit : 0;
  events_.assign(std::make_move_iterator(loaded.begin() + static_cast<ptrdiff_t>(skip)),
                 std::make_move_iterator(loaded.end()));
  revision_ = events_.size();
  for (const Event& ev : events_) rememberNameLocked(ev);
}

void History::rememberNameLocked(const Event& ev) {
  if (ev.IsPeerEvent() && !ev.Peer.empty() && ev.Peer != ev.Addr) names_[ev.Addr] = ev.Peer;
}

History::~History() = default;  // the journal writes what is queued

void History::addLocked(Event ev) {
  if (ev.IsPeerEvent() && (ev.Peer.empty() || ev.Peer == ev.Addr)) {
    if (auto it = names_.find(ev.Addr); it != names_.end()) ev.Peer = it->second;
  }
  rememberNameLocked(ev);
  if (journal_) journal_->Append(ev);
  events_.push_back(std::move(ev));
  if (events_.size() > opts_.memoryLimit) events_.pop_front();
  ++revision_;
}

void History::WatchStarted(const std::string& mode) {
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = Kind::kStart;
  ev.Mode = mode;
  MutexLock lock(mu_);
  live_.clear();
  addLocked(std::move(ev));
}

void History::WatchStopped() {
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = Kind::kStop;
  MutexLock lock(mu_);
  live_.clear();
  addLocked(std::move(ev));
}

void History::Record(Kind kind, const std::string& peer, const std::string& addr) {
  if (kind == Kind::kStart || kind == Kind::kStop) return;
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = kind;
  ev.Peer = peer;
  ev.Addr = addr;
  MutexLock lock(mu_);
  Live& live = live_[addr];
  const bool wasOffline = live.state == PeerState::kOffline;
  switch (kind) {
    case Kind::kOffline:
      if (wasOffline) return;  // a repeated alert, not a new outage
      live.state = PeerState::kOffline;
      live.offlineSince = ev.TimeMs;
      ++counts_[addr].Outages;
      break;
    case Kind::kFirst:
    case Kind::kOnline:
      if (live.state == PeerState::kOnline) return;
      // The first heartbeat of a peer that was declared offline before it was ever heard is
      // its return.
      if (wasOffline) ev.Type = Kind::kOnline;
      if (!wasOffline && kind == Kind::kOnline) ev.Type = Kind::kFirst;
      live.state = PeerState::kOnline;
      break;
    case Kind::kReboot:
      ++counts_[addr].Reboots;
      live.state = PeerState::kOnline;
      break;
    default:
      return;
  }
  if (wasOffline && live.state == PeerState::kOnline) {
    ev.OutageMs = std::max<int64_t>(0, ev.TimeMs - live.offlineSince);
  }
  addLocked(std::move(ev));
}

std::vector<Event> History::Query(const std::string& peer, int64_t sinceMs, size_t limit) const {
  std::vector<Event> out;
  MutexLock lock(mu_);
  for (auto it = events_.rbegin(); it != events_.rend() && out.size() < limit; ++it) {
    if (it->TimeMs < sinceMs) continue;
    if (!peer.empty() && it->Peer != peer && it->Addr != peer) continue;
    out.push_back(*it);
  }
  return out;
}

std::vector<PeerAvailability> History::Availability(int64_t now) const {
  std::vector<Event> copy;
  {
    // The arithmetic runs on a copy, so that the engines never wait for it.
    MutexLock lock(mu_);
    copy.assign(events_.begin(), events_.end());
  }
  return Compute(copy, now);
}

uint64_t History::Revision() const {
  MutexLock lock(mu_);
  return revision_;
}

std::map<std::string, PeerCounts> History::Counts() const {
  MutexLock lock(mu_);
  return counts_;
}

void History::Flush() {
  if (journal_) journal_->Flush();
}

}  // namespace orvitane::history
