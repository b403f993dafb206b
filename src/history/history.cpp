#include "history/history.h"

#include <algorithm>

#include "common/clock.h"

namespace orvitane::history {

History::History(Options opts) : opts_(std::move(opts)) {
  if (!opts_.nowMs) opts_.nowMs = NowUnixMillis;
  if (!opts_.monoMs) opts_.monoMs = [] { return ToMillis(MonoClock::now().time_since_epoch()); };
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

History::~History() {
  MutexLock lock(mu_);
  writeAllFoldsLocked();
  // The journal, destroyed next, writes what is queued.
}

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

void History::writeFoldLocked(Fold& f, int64_t mono) {
  if (f.folded == 0) return;
  Event ev = f.pending;
  ev.Count = f.folded;
  f.folded = 0;
  f.written = true;
  f.lastLineMono = mono;
  addLocked(std::move(ev));
}

void History::writeDueFoldsLocked(int64_t mono) {
  for (auto& [addr, f] : folds_) {
    // A clock that went back ends the wait as well: better one line too many than a count
    // held back for good.
    if (f.folded > 0 && (mono < f.lastLineMono || mono - f.lastLineMono >= f.intervalMs)) {
      writeFoldLocked(f, mono);
    }
  }
}

void History::writeAllFoldsLocked() {
  for (auto& [addr, f] : folds_) writeFoldLocked(f, f.lastLineMono);
}

void History::WatchStarted(const std::string& mode) {
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = Kind::kStart;
  ev.Mode = mode;
  MutexLock lock(mu_);
  writeAllFoldsLocked();
  folds_.clear();
  live_.clear();
  addLocked(std::move(ev));
}

void History::WatchStopped() {
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = Kind::kStop;
  MutexLock lock(mu_);
  // The reboots still folded go before the stop, or their count would be lost.
  writeAllFoldsLocked();
  folds_.clear();
  live_.clear();
  addLocked(std::move(ev));
}

void History::Record(Kind kind, const std::string& peer, const std::string& addr,
                     int64_t intervalMs, bool muted) {
  if (kind == Kind::kStart || kind == Kind::kStop || kind == Kind::kAck) return;
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = kind;
  ev.Peer = peer;
  ev.Addr = addr;
  ev.Muted = muted;
  const int64_t mono = opts_.monoMs();
  MutexLock lock(mu_);
  writeDueFoldsLocked(mono);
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
      if (intervalMs > 0) {
        Fold& f = folds_[addr];
        f.intervalMs = intervalMs;
        const bool recent =
            f.written && mono >= f.lastLineMono && mono - f.lastLineMono < intervalMs;
        // A reboot that ends an outage is a transition and always gets its line.
        if (recent && live.state == PeerState::kOnline) {
          f.pending = std::move(ev);
          ++f.folded;
          return;
        }
        writeFoldLocked(f, mono);  // none waiting as a rule: written when due, or at offline
        f.written = true;
        f.lastLineMono = mono;
      }
      live.state = PeerState::kOnline;
      break;
    default:
      return;
  }
  if (kind != Kind::kReboot) {
    // The peer's folded reboots came before this event.
    if (auto it = folds_.find(addr); it != folds_.end()) writeFoldLocked(it->second, mono);
  }
  if (wasOffline && live.state == PeerState::kOnline) {
    ev.OutageMs = std::max<int64_t>(0, ev.TimeMs - live.offlineSince);
  }
  addLocked(std::move(ev));
}

void History::RecordAck(const std::string& peer, const std::string& addr,
                        const std::string& by) {
  Event ev;
  ev.TimeMs = opts_.nowMs();
  ev.Type = Kind::kAck;
  ev.Peer = peer;
  ev.Addr = addr;
  ev.By = by;
  const int64_t mono = opts_.monoMs();
  MutexLock lock(mu_);
  writeDueFoldsLocked(mono);
  addLocked(std::move(ev));
}

std::vector<Event> History::Query(const std::string& peer, int64_t sinceMs, size_t limit) {
  std::vector<Event> out;
  const int64_t mono = opts_.monoMs();
  MutexLock lock(mu_);
  writeDueFoldsLocked(mono);
  for (auto it = events_.rbegin(); it != events_.rend() && out.size() < limit; ++it) {
    if (it->TimeMs < sinceMs) continue;
    if (!peer.empty() && it->Peer != peer && it->Addr != peer) continue;
    out.push_back(*it);
  }
  return out;
}

std::vector<PeerAvailability> History::Availability(int64_t now) {
  std::vector<Event> copy;
  const int64_t mono = opts_.monoMs();
  {
    // The arithmetic runs on a copy, so that the engines never wait for it.
    MutexLock lock(mu_);
    writeDueFoldsLocked(mono);
    copy.assign(events_.begin(), events_.end());
  }
  return Compute(copy, now);
}

uint64_t History::Revision() {
  const int64_t mono = opts_.monoMs();
  MutexLock lock(mu_);
  writeDueFoldsLocked(mono);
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
