// The outage history of the watch: the engines' transitions, kept in memory for the page and
// the API and appended to history.jsonl (journal.h), plus counters since the program started.
//
// The engines report events as they happen, repeats included; History keeps the transitions:
// a repeated offline alert is no new outage, and a peer that comes back carries the length of
// its outage. A start or stop of the watch resets what is known of every peer.
// A peer whose boot value flaps reports a reboot with every heartbeat: its reboots are written
// at most once per heartbeat interval, each line counting the ones folded into it, so that a
// flood cannot push the real history out of the files. The counters count every reboot.
//
// Thread-safety: every method may be called from any thread. The engine-facing methods hold
// a leaf lock only for a few copies and never wait for the disk.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "history/availability.h"
#include "history/event.h"
#include "history/journal.h"
#include "sys/file_system.h"

namespace orvitane::history {

struct Options {
  std::string dir;                // folder of history.jsonl; empty: kept in memory only
  sys::FileSystem* fs = nullptr;  // unset: the real file system
  LogFunc logf;                   // unset: lines are dropped
  std::function<int64_t()> nowMs; // wall clock in Unix ms; unset: the system's
  std::function<int64_t()> monoMs; // monotonic clock in ms, for spans; unset: the system's
  size_t rotateBytes = kRotateBytes;
  size_t memoryLimit = 100000;    // newest entries kept for queries
};

// What happened to one peer since the program started.
struct PeerCounts {
  uint64_t Outages = 0;
  uint64_t Reboots = 0;
};

class History {
 public:
  // Loads the files (see Journal::Open) and starts the writer. Never fails: problems with the
  // files are logged and the history then lives in memory.
  explicit History(Options opts);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  void WatchStarted(const std::string& mode) EXCLUDES(mu_);
  void WatchStopped() EXCLUDES(mu_);
  // A peer event of the engines (not start or stop); peer names it, addr identifies it.
  // Reboots of an online peer within intervalMs of its last reboot line are folded: one line,
  // stamped with the last of them and counting them all, follows once the interval is over,
  // before the peer's next event, or at the stop of the watch (0: each is written at once).
  // muted marks an event that raised no alarm because the peer's alarms were muted.
  void Record(Kind kind, const std::string& peer, const std::string& addr,
              int64_t intervalMs = 0, bool muted = false) EXCLUDES(mu_);
  // Someone (by) acknowledged the outage of the peer; no transition, the entry is kept as is.
  void RecordAck(const std::string& peer, const std::string& addr, const std::string& by)
      EXCLUDES(mu_);

  // The reading methods first write the folded reboots whose interval has passed, so that a
  // peer that stopped flapping shows its count without waiting for its next event.

  // Newest first: the entries at or after sinceMs, of the peer (its name or address) when
  // peer is not empty, at most limit of them.
  std::vector<Event> Query(const std::string& peer, int64_t sinceMs, size_t limit)
      EXCLUDES(mu_);
  // The figures at nowMs (NowMs() for the present).
  std::vector<PeerAvailability> Availability(int64_t nowMs) EXCLUDES(mu_);
  // Changes whenever an entry is added; the page redraws only then.
  uint64_t Revision() EXCLUDES(mu_);
  // By address.
  std::map<std::string, PeerCounts> Counts() const EXCLUDES(mu_);
  int64_t NowMs() const { return opts_.nowMs(); }

  // Waits until every entry so far is on disk (or given up); folded reboots still waiting for
  // their interval stay in memory until it passes or the watch stops.
  void Flush();

 private:
  struct Live {
    PeerState state = PeerState::kUnknown;
    int64_t offlineSince = 0;
  };
  // The reboots of one peer since its last reboot line.
  struct Fold {
    bool written = false;      // a reboot line was written since the last start
    int64_t lastLineMono = 0;  // when
    int64_t intervalMs = 0;
    Event pending;             // the latest folded reboot
    int64_t folded = 0;        // how many; none waiting while 0
  };
  void addLocked(Event ev) REQUIRES(mu_);
  void writeFoldLocked(Fold& f, int64_t mono) REQUIRES(mu_);
  void writeDueFoldsLocked(int64_t mono) REQUIRES(mu_);
  void writeAllFoldsLocked() REQUIRES(mu_);
  void rememberNameLocked(const Event& ev) REQUIRES(mu_);

  Options opts_;
  std::unique_ptr<Journal> journal_;  // none when memory only

  mutable Mutex mu_;
  std::deque<Event> events_ GUARDED_BY(mu_);  // oldest first
  uint64_t revision_ GUARDED_BY(mu_) = 0;
  std::map<std::string, Live> live_ GUARDED_BY(mu_);  // by address, since the last start
  std::map<std::string, PeerCounts> counts_ GUARDED_BY(mu_);
  std::map<std::string, Fold> folds_ GUARDED_BY(mu_);  // by address, since the last start
  // The last name other than its address that each address was given, so that a peer the
  // engine knows by address only (not heard since the start) keeps its name.
  std::map<std::string, std::string> names_ GUARDED_BY(mu_);
};

}  // namespace orvitane::history
