// TcpStream::Connect's rules over scripted system calls and a scripted clock: how the time is
// shared among the addresses and which error is the answer. The real calls are tested on
// loopback in tests/platform.
#include "net/internal/tcp_client_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/tcp_client.h"

namespace orvitane::net {
namespace {

using namespace std::chrono_literals;

const MonoTime kT0 = MonoTime{} + 1000h;

TEST(AttemptDeadline, SharesTheTimeLeftAmongTheAddressesLeft) {
  struct Case {
    MonoClock::duration untilDeadline;
    size_t left;
    MonoClock::duration want;
  };
  const Case cases[] = {
      {30s, 1, 30s},        // the last address has all of it
      {30s, 3, 10s},        // an equal share
      {30s, 30, 2s},        // but at least the minimum
      {3s, 3, 2s},          // the minimum ...
      {1500ms, 3, 1500ms},  // ... never beyond the deadline
      {0s, 2, 0s},
      {7s, 2, 3500ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttemptDeadline(kT0, kT0 + c.untilDeadline, c.left) - kT0, c.want)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.untilDeadline).count() << "ms, "
        << c.left << " left";
  }
}

TEST(WaitMillis, RoundsUpAndCapsAtAMinute) {
  struct Case {
    MonoClock::duration untilDeadline;
    std::optional<int> want;
  };
  const Case cases[] = {
      {-1ms, std::nullopt}, {0ns, std::nullopt}, {1ns, 1},      {1ms, 1},
      {1001us, 2},          {1500ms, 1500},      {60s, 60'000}, {2h, 60'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitMillis(kT0, kT0 + c.untilDeadline), c.want)
        << std::chrono::duration_cast<std::chrono::nanoseconds>(c.untilDeadline).count() << "ns";
  }
}

// Each address answers after some time, or fails, or stays silent until its attempt ends.
class ScriptedCalls : public ConnectCalls {
 public:
  struct Addr {
    MonoClock::duration takes;  // how long the attempt runs before its outcome
    std::optional<Error> err;   // none: connected; kErrTimeout: silent until the end
  };
  std::optional<Error> lookupErr;
  std::vector<Addr> addrs;
  MonoTime now = kT0;
  std::vector<MonoClock::duration> ends;  // each attempt's end, from kT0

  Result<size_t> Lookup(const std::string&, uint16_t, std::string_view context) override {
    if (lookupErr) return Error::Wrap(context, *lookupErr);
    return addrs.size();
  }
  Result<int> Connect(size_t index, MonoTime end) override {
    ends.push_back(end - kT0);
    const Addr& a = addrs.at(index);
    if (a.err && a.err->Is(kErrTimeout)) {
      now = end;
      return *a.err;
    }
    now += a.takes;
    if (a.err) return *a.err;
    return 40 + static_cast<int>(index);
  }
  MonoTime Now() override { return now; }
};

TEST(ConnectInTurn, SharesTheDeadlineAndKeepsTheFirstError) {
  const Error refused("refused");
  const Error unreachable("unreachable");
  const Error timeout(kErrTimeout);
  struct Case {
    const char* name;
    MonoClock::duration limit;
    std::vector<ScriptedCalls::Addr> addrs;
    std::optional<int> wantFd;
    std::string wantErr;
    std::vector<MonoClock::duration> ends;
  };
  const Case cases[] = {
      {"the first address answers", 30s, {{1s, {}}, {1s, {}}}, 40, "", {15s}},
      {"a silent address gets its share, the next one the rest", 30s,
       {{0s, timeout}, {0s, timeout}, {1s, {}}}, 42, "", {10s, 20s, 30s}},
      {"a refusal passes the time on at once", 30s, {{1s, refused}, {1s, {}}}, 41, "", {15s, 30s}},
      {"the first address's error is the answer", 30s, {{0s, refused}, {0s, unreachable}},
       std::nullopt, "refused", {15s, 30s}},
      {"time up before the last address: the first error still", 4s,
       {{0s, timeout}, {0s, timeout}, {0s, {}}}, std::nullopt, "Zeitüberschreitung", {2s, 4s}},
      {"no address at all", 30s, {}, std::nullopt, "keine Adresse für \"mail\" gefunden", {}},
      {"the deadline already passed", 0s, {{0s, {}}}, std::nullopt, "Zeitüberschreitung", {}},
  };
  for (const Case& c : cases) {
    ScriptedCalls calls;
    calls.addrs = c.addrs;
    Result<int> got = ConnectInTurn("mail", 25, kT0 + c.limit, calls);
    if (c.wantFd) {
      EXPECT_EQ(got.ok() ? *got : -1, *c.wantFd) << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.wantErr) << c.name;
    }
    EXPECT_EQ(calls.ends, c.ends) << c.name;
  }
}

TEST(ConnectInTurn, ALookupFailureNamesTheHost) {
  ScriptedCalls calls;
  calls.lookupErr = Error("unknown");
  Result<int> got = ConnectInTurn("mail.example", 25, kT0 + 30s, calls);
  EXPECT_EQ(got.error().message(), "Name \"mail.example\" nicht auflösbar: unknown");
  EXPECT_TRUE(calls.ends.empty());
}

}  // namespace
}  // namespace orvitane::net
