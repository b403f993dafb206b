#include "sys/boot_clock.h"

#include <gtest/gtest.h>

namespace orvitane::sys {
namespace {

TEST(BootTime, WholeSecondInThePast) {
  int64_t before = NowUnixMillis();
  WallTime boot = BootTime();
  // Linux always has the counter; a known boot time is a whole second before now.
  ASSERT_NE(boot, WallTime{});
  int64_t ms = UnixMillis(boot);
  EXPECT_GT(ms, 0);
  EXPECT_EQ(ms % 1000, 0);
  EXPECT_LE(ms, before);
  // Read twice, the boot time is the same second (give or take the rounding edge).
  int64_t again = UnixMillis(BootTime());
  EXPECT_LE(again - ms, 1000);
  EXPECT_GE(again - ms, -1000);
}

}  // namespace
}  // namespace orvitane::sys
