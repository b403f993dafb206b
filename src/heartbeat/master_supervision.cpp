// The master's work that no datagram drives: resolving the configured entries, the
// supervision task with its offline checks and resolution retries, and the snapshot.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "heartbeat/master.h"
#include "net/ipv4.h"

namespace orvitane::heartbeat {

using namespace std::chrono_literals;

namespace {

constexpr auto kRetryEvery = 30s;

}  // namespace

void Master::resolveExpected() {
  // The lookups (which may take long) and the log lines run without the lock; the tables are
  // replaced in one step, so that a snapshot never shows a half-resolved table.
  struct Entry {
    std::string name;
    bool disabled;  // in the ignore list
    bool listed;    // in the expected list
    Result<uint32_t> ip;
  };
  std::vector<Entry> entries;
  std::set<std::string> disabled(opts_.Ignore.begin(), opts_.Ignore.end());
  for (const std::string& entry : opts_.Expected) {
    bool isDisabled = disabled.erase(entry) > 0;
    entries.push_back({entry, isDisabled, true, lookup(entry)});
  }
  for (const std::string& entry : disabled) {
    entries.push_back({entry, true, false, lookup(entry)});
  }

  std::vector<std::pair<Level, std::string>> lines;
  {
    MutexLock lock(mu_);
    // A failed Start may be retried; begin from clean tables.
    peers_.clear();
    expected_.clear();
    ignored_.clear();
    ignoredNames_.clear();
    unresolved_.clear();
    for (const Entry& e : entries) {
      if (!e.ip.ok()) {
        unresolved_.insert(e.name);
        if (e.disabled) ignoredNames_.insert(e.name);
        lines.emplace_back(Level::Warn, fmt::format("{} {} kann nicht aufgelöst werden: {}",
                                                    e.listed ? "Slave" : "Deaktivierter Slave",
                                                    Quoted(e.name), e.ip.error()));
      } else if (e.disabled) {
        addIgnoredLocked(e.name, *e.ip);
        lines.emplace_back(Level::Info,
                           fmt::format("Slave {} ({}) ist deaktiviert – Heartbeats werden ignoriert",
                                       e.name, net::IPv4Text(*e.ip)));
      } else {
        addExpectedLocked(e.name, *e.ip);
        lines.emplace_back(Level::Info,
                           fmt::format("Erwarte Slave {} ({})", e.name, net::IPv4Text(*e.ip)));
      }
    }
    lastResolve_ = opts_.Now().mono;
  }
  for (auto& [level, msg] : lines) log(level, std::move(msg));
}

Result<uint32_t> Master::lookup(const std::string& entry) const {
  ASSIGN_OR_RETURN(std::string ip, opts_.Lookup(entry));
  uint32_t addr = 0;
  if (!net::ParseIPv4(ip, &addr)) return Error(fmt::format("keine IPv4-Adresse: {}", ip));
  return addr;
}

void Master::addExpectedLocked(const std::string& entry, uint32_t addr) {
  expected_[addr] = entry;
  auto it = peers_.find(addr);
  if (it != peers_.end()) {
    // Heard before its entry resolved: the record stays, now supervised under its entry.
    it->second.Expected = true;
    it->second.Key = entry;
    return;
  }
  peer p;
  p.addr = addr;
  p.Addr = net::IPv4Text(addr);
  p.ID = entry;
  p.Key = entry;
  p.Expected = true;
  peers_.emplace(addr, std::move(p));
}

void Master::addIgnoredLocked(const std::string& entry, uint32_t addr) {
  ignored_[addr] = entry;
  expected_.erase(addr);
  peers_.erase(addr);
}

void Master::tickLoop() {
  const std::chrono::nanoseconds period =
      std::clamp<std::chrono::nanoseconds>(opts_.Interval / 4, 100ms, 1s);
  MonoTime next = MonoClock::now() + period;  // the next tick on the grid
  bool pending = false;                       // a tick fell due during the last pass
  while (!(pending ? stop_.closed() : stop_.WaitUntil(next))) {
    tickPulse_.Beat();
    if (!pending) next += period;
    pending = false;
    MonoTime now = opts_.Now().mono;
    checkPeers(now);
    retryUnresolved(now);
    // Like a ticker with room for one tick: one that fell due during the pass is delivered
    // at once, any further ones are dropped.
    MonoTime after = MonoClock::now();
    if (next <= after) {
      pending = true;
      next += ((after - next) / period + 1) * period;
    }
  }
}

void Master::checkPeers(MonoTime now) {
  std::vector<event> events;
  {
    MutexLock lock(mu_);
    for (auto& [addr, p] : peers_) {
      if (!p.Expected) continue;
      std::chrono::nanoseconds silent = now - (p.Seen ? p.lastSeenMono : startedMono_);
      if (silent > timeout_) {
        p.Online = false;
        p.row = 0;  // a row towards a return that fell silent again starts over
        if (!p.Alerted) {
          p.Alerted = true;
          p.LastAlert = now;
          events.push_back({peerInfoLocked(p, now), !p.Seen});
        } else if (opts_.RepeatEvery > 0ns && now - p.LastAlert >= opts_.RepeatEvery) {
          p.LastAlert = now;
          events.push_back({peerInfoLocked(p, now), !p.Seen});
        }
      } else if (p.Seen && !p.Alerted) {
        p.Online = true;  // an alerted peer comes back by its heartbeats alone
      }
    }
  }
  // The table has no order; the lines of one pass come by address as text.
  std::sort(events.begin(), events.end(),
            [](const event& a, const event& b) { return a.info.Addr < b.info.Addr; });
  for (const event& e : events) {
    if (e.never) {
      log(Level::Error, fmt::format("Slave {} ({}) wurde seit dem Start nicht erreicht",
                                    e.info.Label(), e.info.Addr));
    } else {
      log(Level::Error,
          fmt::format("Slave {} ({}) sendet seit {} s keine Heartbeats mehr (Timeout {})",
                      e.info.Label(), e.info.Addr, e.info.SilentMs / 1000, Span(timeout_)));
    }
    if (opts_.OnOffline) opts_.OnOffline(e.info);
  }
}

void Master::retryUnresolved(MonoTime now) {
  struct Todo {
    std::string entry;
    bool disabled;
    uint32_t addr = 0;
  };
  std::vector<Todo> todo;
  {
    MutexLock lock(mu_);
    if (unresolved_.empty() || resolving_ || now - lastResolve_ < kRetryEvery) return;
    resolving_ = true;
    lastResolve_ = now;
    for (const std::string& entry : unresolved_) {
      todo.push_back({entry, ignoredNames_.count(entry) > 0});
    }
  }

  // The lookups may take long; heartbeats are answered meanwhile.
  std::vector<Todo> resolved;
  for (Todo& t : todo) {
    Result<uint32_t> addr = lookup(t.entry);
    if (!addr.ok()) continue;  // stays unresolved, tried again next time
    t.addr = *addr;
    resolved.push_back(std::move(t));
  }

  {
    MutexLock lock(mu_);
    for (const Todo& t : resolved) {
      unresolved_.erase(t.entry);
      if (t.disabled) {
        ignoredNames_.erase(t.entry);
        addIgnoredLocked(t.entry, t.addr);
      } else {
        addExpectedLocked(t.entry, t.addr);
      }
    }
    resolving_ = false;
  }

  for (const Todo& t : resolved) {
    if (t.disabled) {
      log(Level::Success, fmt::format("Deaktivierter Slave {} ist jetzt auflösbar ({}) – "
                                      "Heartbeats werden ignoriert",
                                      t.entry, net::IPv4Text(t.addr)));
    } else {
      log(Level::Success,
          fmt::format("Slave {} ist jetzt auflösbar ({})", t.entry, net::IPv4Text(t.addr)));
    }
  }
}

MasterState Master::Snapshot() {
  MonoTime now = opts_.Now().mono;
  MasterState s;
  {
    MutexLock lock(mu_);
    s.ListenPort = localPortLocked();
    s.IntervalMs = ToMillis(opts_.Interval);
    s.TimeoutMs = ToMillis(timeout_);
    s.StartedAtMs = UnixMillis(started_);
    s.Peers.reserve(peers_.size());
    for (const auto& [addr, p] : peers_) s.Peers.push_back(peerInfoLocked(p, now));
  }
  SortPeers(s.Peers);
  return s;
}

}  // namespace orvitane::heartbeat
