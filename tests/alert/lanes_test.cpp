// The worker lanes: limits per lane, order within a lane, lanes independent of each other,
// the idle waits and a destruction that finishes queued and running work. Work blocks on a
// gate the test opens, so nothing depends on how fast threads are scheduled.
#include "alert/internal/lanes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"

namespace orvitane::alert {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// Long enough never to end a passing test; it only keeps a failing one from hanging.
constexpr auto kPatience = 30s;

// Counts the work inside it and holds it until opened.
class Gate {
 public:
  void Pass() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++inside_;
    maxInside_ = std::max(maxInside_, inside_);
    cv_.NotifyAll();
    while (!open_) cv_.Wait(mu_);
    --inside_;
    ++passed_;
    cv_.NotifyAll();
  }
  void Open() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    open_ = true;
    cv_.NotifyAll();
  }
  // Waits until `n` pieces of work are held at once; false when that does not happen.
  bool AwaitInside(int n) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const auto deadline = MonoClock::now() + kPatience;
    while (inside_ < n) {
      if (!cv_.WaitUntil(mu_, deadline) && inside_ < n) return false;
    }
    return true;
  }
  // Waits until `n` pieces of work have passed; false when that does not happen.
  bool AwaitPassed(int n) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const auto deadline = MonoClock::now() + kPatience;
    while (passed_ < n) {
      if (!cv_.WaitUntil(mu_, deadline) && passed_ < n) return false;
    }
    return true;
  }
  int Inside() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return inside_;
  }
  int MaxInside() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return maxInside_;
  }
  int Passed() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return passed_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool open_ GUARDED_BY(mu_) = false;
  int inside_ GUARDED_BY(mu_) = 0;
  int maxInside_ GUARDED_BY(mu_) = 0;
  int passed_ GUARDED_BY(mu_) = 0;
};

// Opens the gate when it goes: declared after the lanes, it lets their destruction end
// even when an assertion left the test early.
class OpenOnExit {
 public:
  explicit OpenOnExit(Gate& gate) : gate_(gate) {}
  ~OpenOnExit() { gate_.Open(); }
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;

 private:
  Gate& gate_;
};

TEST(Lanes, EachLaneRunsUpToItsLimitAndNoMore) {
  struct Case {
    size_t limit;
    int pieces;
  };
  const Case cases[] = {{1, 5}, {3, 10}, {8, 8}, {8, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.pieces << " pieces");
    Gate gate;
    Lanes lanes{c.limit};
    OpenOnExit release(gate);
    for (int i = 0; i < c.pieces; ++i) ASSERT_TRUE(lanes.Submit(0, [&gate] { gate.Pass(); }).ok());
    const int full = std::min(static_cast<int>(c.limit), c.pieces);
    ASSERT_TRUE(gate.AwaitInside(full));
    // Busy: the deadline passes. Meanwhile a thread beyond the limit would have joined in.
    EXPECT_FALSE(lanes.WaitIdleUntil(MonoClock::now() + 50ms));
    EXPECT_EQ(gate.Inside(), full);
    gate.Open();
    EXPECT_TRUE(lanes.WaitIdleUntil(MonoClock::now() + kPatience));
    EXPECT_EQ(gate.Passed(), c.pieces);
    EXPECT_EQ(gate.MaxInside(), full);
  }
}

TEST(Lanes, OneThreadLaneKeepsTheOrderOfSubmission) {
  Mutex mu;
  std::vector<int> ran;  // guarded by mu
  Gate gate;
  Lanes lanes{1};
  OpenOnExit release(gate);
  // The first piece holds the lane so that the rest queue up behind it.
  ASSERT_TRUE(lanes.Submit(0, [&gate] { gate.Pass(); }).ok());
  std::vector<int> want;
  for (int i = 0; i < 200; ++i) {
    want.push_back(i);
    ASSERT_TRUE(lanes.Submit(0, [&mu, &ran, i] {
                       MutexLock lock(mu);
                       ran.push_back(i);
                     }).ok());
  }
  gate.Open();
  lanes.WaitIdle();
  MutexLock lock(mu);
  EXPECT_THAT(ran, ElementsAreArray(want));
}

TEST(Lanes, ABusyLaneDoesNotHoldUpAnother) {
  Gate held;
  Gate other;
  other.Open();
  Lanes lanes{1, 1};
  OpenOnExit release(held);
  ASSERT_TRUE(lanes.Submit(0, [&held] { held.Pass(); }).ok());
  ASSERT_TRUE(held.AwaitInside(1));
  ASSERT_TRUE(lanes.Submit(1, [&other] { other.Pass(); }).ok());
  ASSERT_TRUE(lanes.Submit(1, [&other] { other.Pass(); }).ok());
  EXPECT_TRUE(other.AwaitPassed(2)) << "lane 1 waited for lane 0";
  EXPECT_EQ(held.Inside(), 1);
}

TEST(Lanes, IdleWaits) {
  Gate gate;
  Lanes lanes{2};
  OpenOnExit release(gate);
  // Idle from the start, and a deadline already past does not change that.
  EXPECT_TRUE(lanes.WaitIdleUntil(MonoClock::now() - 1s));
  lanes.WaitIdle();

  ASSERT_TRUE(lanes.Submit(0, [&gate] { gate.Pass(); }).ok());
  ASSERT_TRUE(lanes.Submit(0, [&gate] { gate.Pass(); }).ok());
  ASSERT_TRUE(lanes.Submit(0, [&gate] { gate.Pass(); }).ok());  // queued
  ASSERT_TRUE(gate.AwaitInside(2));
  EXPECT_FALSE(lanes.WaitIdleUntil(MonoClock::now() - 1s));
  EXPECT_FALSE(lanes.WaitIdleUntil(MonoClock::now() + 20ms));
  gate.Open();
  lanes.WaitIdle();
  EXPECT_EQ(gate.Passed(), 3) << "idle only once the queued piece has run too";
  EXPECT_TRUE(lanes.WaitIdleUntil(MonoClock::now()));

  // Work submitted from lane work counts as well.
  Gate second;
  second.Open();
  ASSERT_TRUE(lanes.Submit(0, [&lanes, &second] {
                     second.Pass();
                     (void)lanes.Submit(0, [&second] { second.Pass(); });
                   }).ok());
  lanes.WaitIdle();
  EXPECT_EQ(second.Passed(), 2);
}

TEST(Lanes, DestructionFinishesQueuedAndRunningWork) {
  // The work owns a token: when the set is gone, so is every piece of work, run to its end.
  Gate gate;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  {
    Lanes lanes{1, 2};
    OpenOnExit release(gate);  // opens just before the set's destruction begins
    for (int lane : {0, 0, 0, 1, 1, 1, 1}) {
      ASSERT_TRUE(lanes.Submit(lane, [&gate, token] { gate.Pass(); }).ok());
    }
    token.reset();
    ASSERT_TRUE(gate.AwaitInside(3));  // one in lane 0, two in lane 1, four queued
  }
  EXPECT_EQ(gate.Passed(), 7);
  EXPECT_TRUE(alive.expired()) << "no piece of work outlives the set";
}

}  // namespace
}  // namespace orvitane::alert
