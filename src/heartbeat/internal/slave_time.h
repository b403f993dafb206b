// Span arithmetic for the slave engine that saturates instead of overflowing: the master's
// settings arrive from the network and may be absurdly large. Pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

#include "common/clock.h"

namespace orvitane::heartbeat {

inline std::chrono::nanoseconds MillisSaturated(int64_t ms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000;
  if (ms > kMax) return std::chrono::nanoseconds::max();
  if (ms < -kMax) return std::chrono::nanoseconds::min();
  return std::chrono::milliseconds(ms);
}

// d × n for a positive d and n.
inline std::chrono::nanoseconds MulSaturated(std::chrono::nanoseconds d, int64_t n) {
  if (n > 0 && d.count() > std::numeric_limits<int64_t>::max() / n) {
    return std::chrono::nanoseconds::max();
  }
  return d * n;
}

// t + d for a non-negative d.
inline MonoTime AddSaturated(MonoTime t, std::chrono::nanoseconds d) {
  if (d > MonoTime::max() - t) return MonoTime::max();
  return t + d;
}

}  // namespace orvitane::heartbeat
