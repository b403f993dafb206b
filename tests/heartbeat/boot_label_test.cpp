/*
 * Checks that BootTimeLabel yields the unknown label for inputs below one and a second-precision
 * local date otherwise, with TZ pinned to UTC.
 */
#include "heartbeat/boot_label.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace orvitane::heartbeat {
namespace {

TEST(BootTimeLabel, UnknownBelowOneElseLocalDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(BootTimeLabel(0), "unbekannt");
  EXPECT_EQ(BootTimeLabel(-5), "unbekannt");
  EXPECT_EQ(BootTimeLabel(1), "01.01.1970 00:00:00");
  EXPECT_EQ(BootTimeLabel(1'793'331'057'999), "30.10.2026 03:30:57");
}

}  // namespace
}  // namespace orvitane::heartbeat
