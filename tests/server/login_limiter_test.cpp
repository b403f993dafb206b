// The limit on failed logins, on a clock the test moves.
#include "server/internal/login_limiter.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_clock.h"

namespace orvitane::server {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;

TEST(LoginLimiterTest, FiveFailuresAMinutePerAddress) {
  FakeClock clock;
  LoginLimiter limiter(clock.Func());
  for (int i = 0; i < LoginLimiter::kMaxFailures; ++i) {
    EXPECT_TRUE(limiter.Allowed("192.168.1.20")) << i;
    limiter.Failed("192.168.1.20");
    clock.t += 10s;
  }
  EXPECT_FALSE(limiter.Allowed("192.168.1.20"));  // the sixth within the minute
  EXPECT_TRUE(limiter.Allowed("192.168.1.21"));   // another address is not held up
  // The first failure was at 0 s: at 60 s one attempt is free again, and only one.
  clock.t = clock.t - 50s + 60s;
  EXPECT_TRUE(limiter.Allowed("192.168.1.20"));
  limiter.Failed("192.168.1.20");
  EXPECT_FALSE(limiter.Allowed("192.168.1.20"));
  clock.t += 2min;
  EXPECT_TRUE(limiter.Allowed("192.168.1.20"));
}

TEST(LoginLimiterTest, AFloodOfAddressesStaysBounded) {
  FakeClock clock;
  LoginLimiter limiter(clock.Func());
  for (size_t i = 0; i <= LoginLimiter::kMaxAddresses; ++i) {
    for (int k = 0; k < LoginLimiter::kMaxFailures; ++k) limiter.Failed("peer-" + std::to_string(i));
    clock.t += 1ms;
  }
  // The oldest address was dropped to make room; the newest is still held.
  EXPECT_TRUE(limiter.Allowed("peer-0"));
  EXPECT_FALSE(limiter.Allowed("peer-" + std::to_string(LoginLimiter::kMaxAddresses)));
}

}  // namespace
}  // namespace orvitane::server
