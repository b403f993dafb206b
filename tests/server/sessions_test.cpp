// Sessions of remote browsers and the limit on failed logins, on a clock the test moves.
#include "server/internal/sessions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvitane::server {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  MonoTime t = MonoTime{} + 1000h;
  std::function<MonoTime()> Func() {
    return [this] { return t; };
  }
};

TEST(SessionsTest, IdsAreFreshAndLiveUntilIdleOrClosed) {
  FakeClock clock;
  Sessions sessions(clock.Func());
  Result<std::string> a = sessions.Open();
  Result<std::string> b = sessions.Open();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);  // 256 bits in hex
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);

  EXPECT_TRUE(sessions.Use(*a));
  EXPECT_FALSE(sessions.Use(""));
  EXPECT_FALSE(sessions.Use(a->substr(1)));
  EXPECT_FALSE(sessions.Use(*a + "0"));

  // Use renews the idle time: a stays, b (unused) ends at 12 hours.
  clock.t += 11h;
  EXPECT_TRUE(sessions.Use(*a));
  clock.t += 1h;
  EXPECT_FALSE(sessions.Use(*b));
  EXPECT_TRUE(sessions.Use(*a));
  clock.t += 12h - 1ns;
  EXPECT_TRUE(sessions.Use(*a));
  clock.t += 12h;
  EXPECT_FALSE(sessions.Use(*a));

  Result<std::string> c = sessions.Open();
  Result<std::string> d = sessions.Open();
  ASSERT_TRUE(c.ok() && d.ok());
  sessions.Close(*c);
  EXPECT_FALSE(sessions.Use(*c));
  EXPECT_TRUE(sessions.Use(*d));
  sessions.CloseAll();
  EXPECT_FALSE(sessions.Use(*d));
}

TEST(SessionsTest, BeyondTheLimitTheLongestUnusedGoes) {
  FakeClock clock;
  Sessions sessions(clock.Func());
  std::string first = sessions.Open().value();
  clock.t += 1s;
  std::string second = sessions.Open().value();
  for (size_t i = 2; i < Sessions::kMaxSessions; ++i) {
    clock.t += 1s;
    ASSERT_TRUE(sessions.Open().ok());
  }
  clock.t += 1s;
  EXPECT_TRUE(sessions.Use(first));  // now second is the longest unused
  std::string extra = sessions.Open().value();
  EXPECT_TRUE(sessions.Use(extra));
  EXPECT_TRUE(sessions.Use(first));
  EXPECT_FALSE(sessions.Use(second));
}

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
