/*
 * Tests ResetSignal's waits: WaitUntil returns kTimer at its deadline, kReset when a notification
 * is pending and kStop once Close has been called. Only one pending notification is kept, Close
 * wins over a pending one, and later waits go on returning kStop. A wait far ahead, blocked in
 * another thread, ends with the notification.
 */
#include "common/reset_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvitane {
namespace {

using namespace std::chrono_literals;
using Wake = ResetSignal::Wake;

TEST(ResetSignalTest, OneNotificationIsKeptAndTheCloseWins) {
  ResetSignal s;
  // A deadline in the past makes each wait return at once unless something else is pending.
  const MonoTime past = MonoClock::now() - 1s;
  EXPECT_EQ(s.WaitUntil(past), Wake::kTimer);
  s.Notify();
  s.Notify();  // dropped: one is pending already
  EXPECT_EQ(s.WaitUntil(past), Wake::kReset);
  EXPECT_EQ(s.WaitUntil(past), Wake::kTimer);
  s.Notify();
  // Close takes precedence over the notification still pending.
  s.Close();
  EXPECT_EQ(s.WaitUntil(past), Wake::kStop);
  EXPECT_EQ(s.WaitUntil(MonoClock::now() + 24h * 365), Wake::kStop) << "for good";
}

TEST(ResetSignalTest, AWaitFarAheadEndsWithTheNotification) {
  ResetSignal s;
  Wake woke = Wake::kTimer;
  // A year ahead, only the Notify can end this wait; if it comes before the wait starts, the
  // pending one still ends it.
  std::thread waiter([&] { woke = s.WaitUntil(MonoClock::now() + 24h * 365); });
  s.Notify();
  waiter.join();
  EXPECT_EQ(woke, Wake::kReset);
}

}  // namespace
}  // namespace orvitane
