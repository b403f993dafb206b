#include "net/internal/in_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvitane::net {
namespace {

// Steps on one thread: calls that start ("enter N") and end ("leave N"), and Close; when
// the handle was closed, counted in steps.
TEST(InFlight, TheLastOneCloses) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::optional<size_t> closedAfter;  // the step after which the handle is closed
  };
  const Case cases[] = {
      {"Close with no call in flight closes at once", {"close"}, 0},
      {"a call in flight closes when it leaves", {"enter 1", "close", "leave 1"}, 2},
      {"the last of several calls closes", {"enter 1", "enter 2", "close", "leave 2", "leave 1"}, 4},
      {"calls that ended before Close do not close", {"enter 1", "leave 1", "close"}, 2},
      {"a call after Close is refused and closes nothing",
       {"enter 1", "close", "enter 2", "leave 2", "leave 1"}, 4},
      {"a second Close changes nothing", {"enter 1", "close", "close", "leave 1", "close"}, 3},
      {"no Close, no closing", {"enter 1", "leave 1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<size_t> closedAfter;
    int closings = 0;
    size_t step = 0;
    InFlight f([&] {
      ++closings;
      closedAfter = step;
    });
    std::optional<InFlight::Call> calls[3];
    bool firstClose = true;
    for (; step < c.steps.size(); ++step) {
      const std::string& s = c.steps[step];
      if (s == "close") {
        EXPECT_EQ(f.Close(), firstClose) << c.name << ": only the first Close counts";
        firstClose = false;
        EXPECT_TRUE(f.IsClosed()) << c.name;
      } else {
        const int n = s.back() - '0';
        if (s.starts_with("enter")) {
          calls[n].emplace(f);
          EXPECT_EQ(calls[n]->entered(), firstClose) << c.name << ": " << s;
        } else {
          calls[n].reset();
        }
      }
    }
    EXPECT_EQ(closedAfter, c.closedAfter) << c.name;
    EXPECT_LE(closings, 1) << c.name;
  }
}

// Many threads make calls while another closes: the handle is closed exactly once, and never
// while a call that was let in is still using it.
TEST(InFlight, ClosesOnceAfterTheLastCallUnderContention) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> using_{0};
    std::atomic<int> closings{0};
    std::atomic<bool> usedAfterClose{false};
    InFlight f([&] {
      if (using_.load() != 0) usedAfterClose = true;
      closings.fetch_add(1);
    });
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          InFlight::Call call(f);
          if (!call.entered()) break;
          using_.fetch_add(1);
          if (closings.load() != 0) usedAfterClose = true;
          using_.fetch_sub(1);
        }
      });
    }
    go = true;
    std::this_thread::yield();
    f.Close();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(closings.load(), 1) << "round " << round;
    EXPECT_FALSE(usedAfterClose.load()) << "round " << round;
  }
}

}  // namespace
}  // namespace orvitane::net
