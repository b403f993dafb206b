// A monotonic clock that only the test moves, for sessions and the login limit.
#pragma once

#include <chrono>
#include <functional>

#include "common/clock.h"

namespace orvitane::server::testing {

struct FakeClock {
  MonoTime t = MonoTime{} + std::chrono::hours(1000);
  std::function<MonoTime()> Func() {
    return [this] { return t; };
  }
};

}  // namespace orvitane::server::testing
