// Sessions of remote browsers, on a clock the test moves.
#include "server/internal/sessions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fake_clock.h"

namespace orvitane::server {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;

// Use accepts only an exact live id (no prefix, no extension, no empty string) and renews its idle
// time.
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
  // The timeline shows the end rule. b, idle for exactly 12 hours, is gone. a, used at 12 hours,
  // is still live 1 ns before another 12 hours have passed, and is gone once 12 idle hours have
  // passed since its last use.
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
  Result<std::string> e = sessions.Open();
  ASSERT_TRUE(e.ok());
  // CloseAllBut keeps only the given id, so d, still live a moment ago, ends while e stays.
  sessions.CloseAllBut(*e);
  EXPECT_FALSE(sessions.Use(*d));
  EXPECT_TRUE(sessions.Use(*e));
  sessions.CloseAll();
  EXPECT_FALSE(sessions.Use(*e));
}

TEST(SessionsTest, BeyondTheLimitTheLongestUnusedGoes) {
  FakeClock clock;
  Sessions sessions(clock.Func());
  std::string first = sessions.Open().value();
  clock.t += 1s;
  std::string second = sessions.Open().value();
  // Starting at 2 opens kMaxSessions minus 2 more, so with first and second the limit is reached
  // exactly, each session one second apart.
  for (size_t i = 2; i < Sessions::kMaxSessions; ++i) {
    clock.t += 1s;
    ASSERT_TRUE(sessions.Open().ok());
  }
  clock.t += 1s;
  EXPECT_TRUE(sessions.Use(first));  // now second is the longest unused
  // Opening one beyond the limit evicts the session unused the longest, which is second, since
  // first was just renewed.
  std::string extra = sessions.Open().value();
  EXPECT_TRUE(sessions.Use(extra));
  EXPECT_TRUE(sessions.Use(first));
  EXPECT_FALSE(sessions.Use(second));
}

}  // namespace
}  // namespace orvitane::server
