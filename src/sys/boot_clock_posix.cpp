#include <time.h>

#include <chrono>
#include <cstdint>

#include "sys/boot_clock.h"

namespace orvitane::sys {

namespace {

// Milliseconds since the last start, suspend included (like GetTickCount64); 0 when unknown.
uint64_t millisSinceStart() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace

WallTime BootTime() {
  uint64_t count = millisSinceStart();
  if (count == 0) return WallTime{};
  WallTime boot = WallClock::now() - Millis(static_cast<int64_t>(count));
  return std::chrono::floor<std::chrono::seconds>(boot);
}

}  // namespace orvitane::sys
