// The alarm gate: whether an engine event may raise an alarm, given the mutes (per peer and
// for the whole program), the acknowledged outages and which peers are offline. It only
// decides and keeps that table; the application raises the alarms, logs and saves. Every
// decision takes the wall clock as Unix ms, so tests choose the time.
//
// A mute is active from when it is set until its time has passed or, for one that ends when
// the peer is next online, until the peer's outage (or its wait for a first heartbeat) ends.
// For the whole program "next online" means: an event after which no peer is offline.
// A return is announced only when its outage was: an outage that began muted and ended before
// its alarm went out passes without a word.
// An acknowledgement lasts until the peer is heard again; it survives a restart of the watch,
// whose new engine reports the same outage afresh.
// A peer flaps when it goes offline or comes back more than the flapping limit's times within
// its window: the change that crosses the limit raises the flapping alarm instead of its own,
// and every alarm of the peer after it is held back until it has not changed for a whole
// window. Then it settles; one still offline gets its alarm then.
//
// Thread-safety: every method may be called from any thread; the lock is a leaf, held only
// inside a method.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/mute.h"
#include "common/thread_annotations.h"

namespace orvitane::app {

class AlarmGate {
 public:
  enum class Verdict {
    kAlert,         // raise the alarm
    kMuted,         // held back by a mute
    kAcknowledged,  // a repeat of an acknowledged outage
    kFlapStarted,   // the peer flaps from now on: raise the flapping alarm instead
    kFlapping,      // held back while the peer flaps
  };


  // Replaces the mutes (those read at start).
  void Load(const std::vector<Mute>& mutes) EXCLUDES(mu_);
  // Ordered by peer key, the whole program first. *revision (when given) changes with every
  // change of the mutes, so a writer can tell whether the file is behind.
  std::vector<Mute> Mutes(uint64_t* revision = nullptr) const EXCLUDES(mu_);
  std::vector<Acknowledgement> Acks() const EXCLUDES(mu_);
  size_t MuteCount() const EXCLUDES(mu_);
  bool HasMute(const std::string& peer) const EXCLUDES(mu_);

  // What Set or Remove changed, so that Undo can take it back.
  struct Change {
    std::string peer;
    std::optional<Mute> before;  // the mute replaced or removed
    uint64_t revisionBefore = 0;
    uint64_t revisionAfter = 0;
  };
  // Sets the mute of m.Peer, replacing one.
  Change Set(const Mute& m) EXCLUDES(mu_);
  // Removes the mute of peer; none when it had none.
  std::optional<Change> Remove(const std::string& peer) EXCLUDES(mu_);
  // Takes a change back (a save of it failed). When nothing else changed since, the revision
  // returns to the one before, so that the file, which was never written, counts as current.
  void Undo(const Change& c) EXCLUDES(mu_);

  // The flapping rule: more than limit changes within windowMs; a limit of 0 turns it off,
  // and the peers that flap settle at the next Settle.
  void SetFlapRule(int64_t limit, int64_t windowMs) EXCLUDES(mu_);
  // The peers that flap, ordered by key.
  std::vector<FlappingPeer> Flapping() const EXCLUDES(mu_);
  // Ends the flapping of the peers that have been stable for the window at nowMs (or all,
  // with the rule off) and returns them, ordered by key. Those of them still offline, not
  // acknowledged and not muted are appended to *due: they get their alarm now.
  std::vector<std::string> Settle(int64_t nowMs, std::vector<std::string>* due) EXCLUDES(mu_);
  // The earliest time a flapping peer may settle; none when none flaps.
  std::optional<int64_t> NextSettle() const EXCLUDES(mu_);

  // Whether peer's alarms are held back at nowMs, by its own mute or the whole program's.
  bool Muted(const std::string& peer, int64_t nowMs) const EXCLUDES(mu_);
  bool Acknowledged(const std::string& peer) const EXCLUDES(mu_);

  // The engine events, peer by its alarm key. Mutes that end with the event are appended to
  // *ended; the verdict is taken before they end, so the event itself stays quiet.
  // The peer was found silent (first alarm or a repeat).
  Verdict Offline(const std::string& peer, int64_t nowMs) EXCLUDES(mu_);
  // The peer's outage ended: the verdict for its recovery alarm, kMuted also when no alarm
  // went out for the outage.
  Verdict Returned(const std::string& peer, int64_t nowMs, std::vector<Mute>* ended)
      EXCLUDES(mu_);
  // The peer's first heartbeat since the engine started. When it was offline (never heard
  // and already alarmed), the engine reports the return next, which ends the outage.
  void FirstHeard(const std::string& peer, int64_t nowMs, std::vector<Mute>* ended)
      EXCLUDES(mu_);
  // The peer was rebooted; endsOutage when this event, not a later return, tells that an
  // offline peer is back (the master reports a return with a new boot time as a reboot only).
  Verdict Rebooted(const std::string& peer, int64_t nowMs, bool endsOutage,
                   std::vector<Mute>* ended) EXCLUDES(mu_);

  // The application raised the offline alarm of peer itself (its mute ended).
  void Alarmed(const std::string& peer) EXCLUDES(mu_);
  // Records the acknowledgement of an offline peer; false when it was acknowledged already.
  bool Acknowledge(const Acknowledgement& ack) EXCLUDES(mu_);
  // Removes and returns the mutes whose time has come at nowMs.
  std::vector<Mute> Expire(int64_t nowMs) EXCLUDES(mu_);
  // The earliest time a mute ends by the clock; none when no mute has a time.
  std::optional<int64_t> NextEnd() const EXCLUDES(mu_);
  // The engine ended: no peer is known to be offline any more.
  void WatchStopped() EXCLUDES(mu_);
  // The peers that get their alarm now that these mutes ended: offline, not acknowledged,
  // not flapping and not held back by another mute at nowMs. Ordered by key.
  std::vector<std::string> DueAfter(const std::vector<Mute>& ended, int64_t nowMs) const
      EXCLUDES(mu_);

 private:
  // The changes of one peer within the window (at most limit + 1 kept) and its flapping.
  struct changes {
    bool offline = false;     // the state it was last reported in
    std::vector<int64_t> at;  // the changes within the window, oldest first
    int64_t last = 0;         // the latest change
    bool flapping = false;
    int64_t since = 0;  // when it began to flap
  };
  enum class FlapStep { kNone, kStarted, kHeld };
  // An event of peer at nowMs that reports it offline or back (offline), or neither: what
  // flapping says of its alarm.
  FlapStep flapLocked(const std::string& peer, std::optional<bool> offline, int64_t nowMs)
      REQUIRES(mu_);
  bool flappingLocked(const std::string& peer) const REQUIRES(mu_);
  // The verdict of an event that may raise an alarm, held back by a mute before flapping.
  Verdict heldLocked(const std::string& peer, int64_t nowMs, FlapStep f) const REQUIRES(mu_);
  bool mutedLocked(const std::string& peer, int64_t nowMs) const REQUIRES(mu_);
  // The outage of peer is over: forgets it, its acknowledgement and the mutes that wait for it.
  void backLocked(const std::string& peer, std::vector<Mute>* ended) REQUIRES(mu_);
  // Takes away the mute of key when it waits for the peer to be online.
  void endOnlineMuteLocked(const std::string& key, std::vector<Mute>* ended) REQUIRES(mu_);

  mutable Mutex mu_;
  std::map<std::string, Mute> mutes_ GUARDED_BY(mu_);  // by peer key
  std::map<std::string, Acknowledgement> acks_ GUARDED_BY(mu_);
  // The offline peers, each with whether an alarm went out for its outage.
  std::map<std::string, bool> offline_ GUARDED_BY(mu_);
  uint64_t revision_ GUARDED_BY(mu_) = 0;
  int64_t flapLimit_ GUARDED_BY(mu_) = 0;  // 0: off
  int64_t flapWindowMs_ GUARDED_BY(mu_) = 0;
  std::map<std::string, changes> changes_ GUARDED_BY(mu_);
};

}  // namespace orvitane::app
