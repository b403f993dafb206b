// How a task of an engine shows that it still turns, for a watchdog outside the engine: a
// task beats at every turn; one that is about to wait for a long time (the slave's next
// heartbeat) rests, and counts as idle rather than stuck until it beats again.
// Lock-free; Beat and Rest from the task, Stalled from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/clock.h"

namespace orvitane::heartbeat {

// The longest a receive task waits for a datagram before it turns (and beats) anyway.
inline constexpr std::chrono::seconds kPulsePeriod{1};

class Pulse {
 public:
  void Beat() { at_.store(MonoClock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  void Rest() { at_.store(kResting, std::memory_order_relaxed); }

  // Whether the last beat is longer than `limit` ago; a resting task never is.
  bool Stalled(std::chrono::nanoseconds limit) const {
    const int64_t at = at_.load(std::memory_order_relaxed);
    if (at == kResting) return false;
    const int64_t now = MonoClock::now().time_since_epoch().count();
    return now - at > std::chrono::duration_cast<MonoClock::duration>(limit).count();
  }

 private:
  static constexpr int64_t kResting = std::numeric_limits<int64_t>::min();
  std::atomic<int64_t> at_{kResting};
};

}  // namespace orvitane::heartbeat
