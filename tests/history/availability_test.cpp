/*
 * Checks that Compute turns a list of watch and peer events into one result per peer address. Each
 * result holds a state, a since time, three windows (day, week, month) and a strip of day
 * segments. Each window carries known time, online time, an outage count and the longest outage.
 * Most cases run from a table whose events are built with at() as hours before the fixed kNow.
 * Separate tests cover Share and the JSON form, keeping peers apart and sorting them, a line
 * stamped ahead of now, and a randomized run that checks only invariants valid for any input.
 */
#include "history/availability.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "testutil_history.h"

namespace orvitane::history {
namespace {

// One hour in milliseconds, 3,600,000; every expected figure in hours is multiplied by it.
constexpr int64_t kH = 3600 * 1000;
// A fixed now in Unix milliseconds, so the results never depend on the real clock; every stamp
// below is an offset back from it.
constexpr int64_t kNow = 1'765'843'200'000;
constexpr const char* kPc = "10.0.0.5";

// Times are given in hours before now.
Event at(double hoursAgo, Kind kind) {
  // hoursAgo may be fractional or negative: at(-1, ...) gives kNow + 3,600,000, one hour after
  // now; the product is truncated toward zero.
  const int64_t t = kNow - static_cast<int64_t>(hoursAgo * kH);
  // Start and stop belong to the watch and carry no peer; every other kind goes to the one peer
  // kPc named pc-5, so each table row yields exactly one result.
  if (kind == Kind::kStart || kind == Kind::kStop) return WatchEvent(t, kind);
  return PeerEvent(t, kind, kPc, "pc-5");
}

// Expected figures for one window, in hours except the outage count; the checks multiply by kH, so
// 1.5 would mean 5,400,000 ms.
struct Expect {
  double knownH, onlineH;
  int64_t outages;
  double longestH;
};

// One table row: events in file order, then the expected day, week and month windows in that
// order, the state at kNow, and the day strip.
struct Case {
  const char* name;
  std::vector<Event> events;
  Expect day, week, month;
  PeerState state;
  // The 24-hour strip as (hours ago at its start, state), oldest first.
  std::vector<std::pair<double, PeerState>> strip;
};

using S = PeerState;

TEST(AvailabilityTest, Table) {
  // Trace of the second row: watch and peer start 48 h ago, the peer drops at 25 h and returns at
  // 23 h. The day window starts at 24 h, so it knows 24 h, holds 1 h of that outage, counts it
  // once and gives a longest outage of 1 h. The week and month see all 48 h and the full 2 h
  // outage.
  const std::vector<Case> cases = {
      {"first heard midway: the time before does not count",
       {at(30, Kind::kStart), at(12, Kind::kFirst)},
       {12, 12, 0, 0}, {12, 12, 0, 0}, {12, 12, 0, 0}, S::kOnline,
       {{24, S::kUnknown}, {12, S::kOnline}}},
      {"an outage across the edge of the day counts only inside it",
       {at(48, Kind::kStart), at(48, Kind::kFirst), at(25, Kind::kOffline), at(23, Kind::kOnline)},
       {24, 23, 1, 1}, {48, 46, 1, 2}, {48, 46, 1, 2}, S::kOnline,
       {{24, S::kOffline}, {23, S::kOnline}}},
      {"a stopped watch does not count",
       {at(30, Kind::kStart), at(20, Kind::kFirst), at(10, Kind::kStop), at(4, Kind::kStart),
        at(3, Kind::kFirst)},
       {13, 13, 0, 0}, {13, 13, 0, 0}, {13, 13, 0, 0}, S::kOnline,
       {{24, S::kUnknown}, {20, S::kOnline}, {10, S::kUnknown}, {3, S::kOnline}}},
      {"offline before ever heard does not count, after a restart it does",
       {at(10, Kind::kStart), at(9, Kind::kOffline), at(5, Kind::kOnline), at(4, Kind::kStop),
        at(3, Kind::kStart), at(2, Kind::kOffline)},
       {3, 1, 1, 2}, {3, 1, 1, 2}, {3, 1, 1, 2}, S::kOffline,
       {{24, S::kUnknown}, {5, S::kOnline}, {4, S::kUnknown}, {2, S::kOffline}}},
      {"an outage that lasts until now",
       {at(10, Kind::kStart), at(10, Kind::kFirst), at(2, Kind::kOffline)},
       {10, 8, 1, 2}, {10, 8, 1, 2}, {10, 8, 1, 2}, S::kOffline,
       {{24, S::kUnknown}, {10, S::kOnline}, {2, S::kOffline}}},
      {"a reboot is a return",
       {at(10, Kind::kStart), at(10, Kind::kFirst), at(6, Kind::kOffline), at(5, Kind::kReboot)},
       {10, 9, 1, 1}, {10, 9, 1, 1}, {10, 9, 1, 1}, S::kOnline,
       {{24, S::kUnknown}, {10, S::kOnline}, {6, S::kOffline}, {5, S::kOnline}}},
      {"a restart without a stop (a crash) leaves the state unknown from the start",
       {at(10, Kind::kStart), at(10, Kind::kFirst), at(5, Kind::kStart)},
       {5, 5, 0, 0}, {5, 5, 0, 0}, {5, 5, 0, 0}, S::kUnknown,
       {{24, S::kUnknown}, {10, S::kOnline}, {5, S::kUnknown}}},
      {"outages older than the month are gone from all windows",
       {at(40 * 24, Kind::kStart), at(40 * 24, Kind::kFirst), at(35 * 24, Kind::kOffline),
        at(31 * 24, Kind::kOnline)},
       {24, 24, 0, 0}, {7 * 24, 7 * 24, 0, 0}, {30 * 24, 30 * 24, 0, 0}, S::kOnline,
       {{24, S::kOnline}}},
      {"an acknowledgement leaves the outage running",
       {at(10, Kind::kStart), at(10, Kind::kFirst), at(6, Kind::kOffline), at(5, Kind::kAck),
        at(4, Kind::kOnline)},
       {10, 8, 1, 2}, {10, 8, 1, 2}, {10, 8, 1, 2}, S::kOnline,
       {{24, S::kUnknown}, {10, S::kOnline}, {6, S::kOffline}, {4, S::kOnline}}},
      {"an acknowledgement does not make a peer known",
       {at(10, Kind::kStart), at(9, Kind::kOffline), at(8, Kind::kAck)},
       {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, S::kUnknown,
       {{24, S::kUnknown}}},
      {"events after now are ignored",
       {at(2, Kind::kStart), at(2, Kind::kFirst), at(-1, Kind::kOffline)},
       {2, 2, 0, 0}, {2, 2, 0, 0}, {2, 2, 0, 0}, S::kOnline,
       {{24, S::kUnknown}, {2, S::kOnline}}},
      // Written before the return at 20 h but stamped as of 2 h ago: the clock ran fast, and
      // the events after it keep their own times.
      {"a line stamped ahead that real time has overtaken moves back among its neighbours",
       {at(30, Kind::kStart), at(30, Kind::kFirst), at(2, Kind::kOffline), at(20, Kind::kOnline),
        at(12, Kind::kOffline), at(11, Kind::kOnline)},
       {24, 23, 1, 1}, {30, 29, 1, 1}, {30, 29, 1, 1}, S::kOnline,
       {{24, S::kOnline}, {12, S::kOffline}, {11, S::kOnline}}},
      // A clock reset to some past date at boot: the one line moves up, the rest stay.
      {"a line stamped long ago does not drag the lines before it back",
       {at(10, Kind::kStart), at(10, Kind::kFirst), at(50 * 365 * 24, Kind::kOffline),
        at(5, Kind::kOnline)},
       {10, 5, 1, 5}, {10, 5, 1, 5}, {10, 5, 1, 5}, S::kOnline,
       {{24, S::kUnknown}, {10, S::kOffline}, {5, S::kOnline}}},
  };
  // In the last row the offline line is stamped far in the past but lies between lines at 10 h and
  // 5 h, so the expected figures place it at 10 h: 5 of 10 known hours online, one outage of 5 h.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row has one peer, so anything other than exactly one result fails before the figures
    // are read.
    std::vector<PeerAvailability> got = Compute(c.events, kNow);
    ASSERT_EQ(got.size(), 1u);
    const PeerAvailability& p = got[0];
    EXPECT_EQ(p.Addr, kPc);
    EXPECT_EQ(p.Peer, "pc-5");
    EXPECT_EQ(p.State, c.state);
    // Windows are expected in the order day, week, month, matching kWindowSpans index by index.
    const Expect* want[] = {&c.day, &c.week, &c.month};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const Window& w = p.Windows[i];
      // The span of a window is fixed by its index, whatever the events.
      EXPECT_EQ(w.SpanMs, kWindowSpans[i]);
      // Hours are converted exactly as at() converts them, so a fractional hour truncates the same
      // way on both sides.
      EXPECT_EQ(w.KnownMs, static_cast<int64_t>(want[i]->knownH * kH));
      EXPECT_EQ(w.OnlineMs, static_cast<int64_t>(want[i]->onlineH * kH));
      EXPECT_EQ(w.Outages, want[i]->outages);
      EXPECT_EQ(w.LongestOutageMs, static_cast<int64_t>(want[i]->longestH * kH));
    }
    // Expand the strip pairs into segments: each runs from its own start to the next pair's start,
    // and the last runs to kNow. For example {{24, Unknown}, {12, Online}} gives [kNow-24h,
    // kNow-12h) unknown and [kNow-12h, kNow) online.
    std::vector<Segment> strip;
    for (size_t i = 0; i < c.strip.size(); ++i) {
      const int64_t from = kNow - static_cast<int64_t>(c.strip[i].first * kH);
      const int64_t to =
          i + 1 < c.strip.size() ? kNow - static_cast<int64_t>(c.strip[i + 1].first * kH) : kNow;
      strip.push_back(Segment{from, to, c.strip[i].second});
    }
    // The whole strip is compared at once, so an extra, missing or shifted segment fails the row.
    EXPECT_EQ(p.Day, strip);
  }
}

// Known for 4 h, online for 3 h, offline for the last hour: Share gives 3/4 = 0.75. A default
// Window, with nothing known, gives no value at all.
TEST(AvailabilityTest, ShareAndJson) {
  std::vector<PeerAvailability> got =
      Compute({at(4, Kind::kStart), at(4, Kind::kFirst), at(1, Kind::kOffline)}, kNow);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(*got[0].Windows[0].Share(), 0.75);
  EXPECT_FALSE(Window{}.Share().has_value());
  // sinceMs is the start of the current state, here the offline one hour before now.
  Json j = got[0].ToJson();
  EXPECT_EQ(j["state"], "offline");
  EXPECT_EQ(j["sinceMs"], kNow - kH);
  EXPECT_EQ(j["windows"][0]["availability"], 0.75);
  EXPECT_EQ(j["windows"][0]["outages"], 1);
  // Three segments: unknown until 4 h ago, online until 1 h ago, then offline.
  EXPECT_EQ(j["day"].size(), 3u);
  EXPECT_EQ(j["day"][2]["state"], "offline");
}

TEST(AvailabilityTest, PeersAreSeparateAndOrderedByAddress) {
  std::vector<Event> evs = {WatchEvent(kNow - 10 * kH, Kind::kStart),
                            PeerEvent(kNow - 9 * kH, Kind::kFirst, "10.0.0.9", "b"),
                            PeerEvent(kNow - 8 * kH, Kind::kFirst, "10.0.0.10", "a"),
                            PeerEvent(kNow - 7 * kH, Kind::kOffline, "10.0.0.9", "b-new")};
  std::vector<PeerAvailability> got = Compute(evs, kNow);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Addr, "10.0.0.10");
  EXPECT_EQ(got[0].Windows[0].OnlineMs, 8 * kH);
  EXPECT_EQ(got[1].Addr, "10.0.0.9");
  EXPECT_EQ(got[1].Peer, "b-new");  // the latest name
  EXPECT_EQ(got[1].Windows[0].KnownMs, 9 * kH);
  EXPECT_EQ(got[1].Windows[0].OnlineMs, 2 * kH);
}

// The file's order is the order of events: one line stamped a day ahead (a fast clock, a file
// from another machine) stops nothing that was recorded after it.
TEST(AvailabilityTest, ALineStampedADayAheadHidesNothingAfterIt) {
  // The offline for kPc stamped 24 h after now adds no outage. The later return at 4 h and the
  // offline at 1 h still count, giving 9 of 10 known hours, one outage of 1 h, and offline since
  // kNow minus 1 h.
  std::vector<Event> evs = {at(10, Kind::kStart), at(10, Kind::kFirst), at(-24, Kind::kOffline),
                            at(4, Kind::kOnline),
                            PeerEvent(kNow - 2 * kH, Kind::kFirst, "10.0.0.9", "neu"),
                            at(1, Kind::kOffline)};
  std::vector<PeerAvailability> got = Compute(evs, kNow);
  ASSERT_EQ(got.size(), 2u);
  const PeerAvailability& pc = got[0];
  EXPECT_EQ(pc.Addr, kPc);
  EXPECT_EQ(pc.State, S::kOffline);
  EXPECT_EQ(pc.SinceMs, kNow - kH);
  EXPECT_EQ(pc.Windows[0].KnownMs, 10 * kH);
  EXPECT_EQ(pc.Windows[0].OnlineMs, 9 * kH);
  EXPECT_EQ(pc.Windows[0].Outages, 1);
  EXPECT_EQ(pc.Windows[0].LongestOutageMs, kH);
  // The peer first heard after the future-stamped line is still reported, online since 2 h ago.
  const PeerAvailability& fresh = got[1];
  EXPECT_EQ(fresh.Addr, "10.0.0.9");
  EXPECT_EQ(fresh.State, S::kOnline);
  EXPECT_EQ(fresh.SinceMs, kNow - 2 * kH);
  EXPECT_EQ(fresh.Windows[0].OnlineMs, 2 * kH);
}

// Whatever the stamps, every span is a real one: no negative or overlapping time, nothing
// known beyond the window, the strip covering the day without gaps.
TEST(AvailabilityTest, StampsInAnyOrderGiveNoNegativeSpans) {
  // A fixed seed, so every run sees the same 300 rounds and a failing round repeats.
  std::mt19937_64 rng(7);
  // Stamps range from 40 days before now to 2 days after. They therefore fall beyond the month
  // window, inside it and in the future, in no particular order.
  std::uniform_int_distribution<int64_t> stamp(kNow - 40 * kDayMs, kNow + 2 * kDayMs);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> peer(0, 2);
  for (int round = 0; round < 300; ++round) {
    std::vector<Event> evs;
    for (int i = 0; i < 12; ++i) {
      // Kinds are drawn by number. Start and stop become watch events; the others become peer
      // events on one of three addresses.
      const Kind k = static_cast<Kind>(kind(rng));
      const int64_t t = stamp(rng);
      evs.push_back(k == Kind::kStart || k == Kind::kStop
                        ? WatchEvent(t, k)
                        : PeerEvent(t, k, "10.0.0." + std::to_string(peer(rng))));
    }
    for (const PeerAvailability& p : Compute(evs, kNow)) {
      SCOPED_TRACE(testing::Message() << "round " << round << " peer " << p.Addr);
      // These bounds hold for any input: since is never after now, online fits within known, known
      // fits within the span, and the longest outage fits within the offline time of its window.
      EXPECT_LE(p.SinceMs, kNow);
      for (const Window& w : p.Windows) {
        EXPECT_GE(w.OnlineMs, 0);
        EXPECT_LE(w.OnlineMs, w.KnownMs);
        EXPECT_LE(w.KnownMs, w.SpanMs);
        EXPECT_LE(w.LongestOutageMs, w.KnownMs - w.OnlineMs);
      }
      // The strip must tile the last day exactly: it begins at kNow minus a day, each segment
      // starts where the previous one ended and is non-empty, and the last ends at kNow.
      int64_t at = kNow - kDayMs;
      for (const Segment& s : p.Day) {
        EXPECT_EQ(s.FromMs, at);
        EXPECT_GT(s.ToMs, s.FromMs);
        at = s.ToMs;
      }
      EXPECT_EQ(at, kNow);
    }
  }
}

}  // namespace
}  // namespace orvitane::history
