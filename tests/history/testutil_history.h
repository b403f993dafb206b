// Helpers of the history tests: a log that collects its lines, and event builders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "history/event.h"

namespace orvitane::history {

// Collects log lines; safe from the writer thread.
class CollectLog {
 public:
  // The returned callback captures this, so the CollectLog must outlive every journal holding it;
  // the lock lets the writer thread append while the test reads.
  LogFunc Func() {
    return [this](Level level, std::string msg) {
      MutexLock lock(mu_);
      lines_.emplace_back(level, std::move(msg));
    };
  }
  // Returns a copy taken under the lock, so callers can iterate it while the writer keeps logging.
  std::vector<std::pair<Level, std::string>> Lines() {
    MutexLock lock(mu_);
    return lines_;
  }
  // Filters a snapshot from Lines() by level, in arrival order; the lock is taken only inside
  // Lines().
  std::vector<std::string> At(Level level) {
    std::vector<std::string> out;
    for (auto& [l, m] : Lines()) {
      if (l == level) out.push_back(m);
    }
    return out;
  }

 private:
  Mutex mu_;
  std::vector<std::pair<Level, std::string>> lines_ GUARDED_BY(mu_);
};

inline Event PeerEvent(int64_t t, Kind kind, std::string addr, std::string peer = "",
                       int64_t outage = 0) {
  Event ev;
  ev.TimeMs = t;
  ev.Type = kind;
  ev.Addr = std::move(addr);
  ev.Peer = peer.empty() ? ev.Addr : std::move(peer);
  ev.OutageMs = outage;
  return ev;
}

inline Event WatchEvent(int64_t t, Kind kind) {
  Event ev;
  ev.TimeMs = t;
  ev.Type = kind;
  // Only kStart events get a mode, always "master".
  if (kind == Kind::kStart) ev.Mode = "master";
  return ev;
}

}  // namespace orvitane::history
