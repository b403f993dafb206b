// Clock helpers. Wall time is what is shown and sent (Unix epoch milliseconds, 0 = none);
// a monotonic clock measures every span (silence, throttling, timeouts).
#pragma once

#include <chrono>
#include <cstdint>

namespace orvitane {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;  // WallTime{} is the zero time point: "none"
using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
using Millis = std::chrono::milliseconds;

// Unix epoch milliseconds of t; the zero time point gives 0.
inline int64_t UnixMillis(WallTime t) {
  if (t == WallTime{}) return 0;
  return std::chrono::duration_cast<Millis>(t.time_since_epoch()).count();
}
// The time point of a Unix epoch millisecond value; 0 gives the zero time point.
inline WallTime FromUnixMillis(int64_t ms) { return WallTime{} + Millis(ms); }
inline int64_t NowUnixMillis() { return UnixMillis(WallClock::now()); }

// Whole milliseconds of a span, rounded towards zero.
template <typename Rep, typename Period>
int64_t ToMillis(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<Millis>(d).count();
}

// One reading of both clocks: the wall clock for what is shown and sent, the monotonic clock
// for every span measured.
struct ClockReading {
  WallTime wall;
  MonoTime mono;
};
inline ClockReading ReadClocks() { return ClockReading{WallClock::now(), MonoClock::now()}; }

}  // namespace orvitane
