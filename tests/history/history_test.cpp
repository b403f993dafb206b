/*
 * Tests History, which turns engine callbacks into event lines. It keeps only changes of state per
 * address, measures outages on returns, folds floods of reboots per peer and interval, and answers
 * queries newest first. It also keeps lines across a reopen of the same directory and trims memory
 * to a limit. The fixture's wall and monotonic clocks both read one atomic, so a test moves time
 * by assigning now_ between calls.
 */
#include "history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "support/temp_dir.h"
#include "testutil_history.h"

namespace orvitane::history {
namespace {

using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HistoryTest : public ::testing::Test {
 protected:
  // Tests that reopen a history pass a TempDir path; the others pass none.
  std::unique_ptr<History> open(std::string dir = "") {
    Options o;
    o.dir = std::move(dir);
    o.logf = log_.Func();
    // Wall and monotonic time read the same value, so outage lengths and fold intervals follow
    // exactly what the test assigns.
    o.nowMs = [this] { return now_.load(); };
    o.monoMs = [this] { return now_.load(); };
    return std::make_unique<History>(std::move(o));
  }
  // Kind and outage of each entry, oldest first.
  static std::vector<std::pair<std::string, int64_t>> kinds(History& h) {
    // Query returns newest first, so the loop walks backwards to list oldest first; watch events
    // have no address and show only their kind.
    std::vector<Event> evs = h.Query("", 0, 1000);
    std::vector<std::pair<std::string, int64_t>> out;
    for (auto it = evs.rbegin(); it != evs.rend(); ++it) {
      out.emplace_back(std::string(KindName(it->Type)) + (it->Addr.empty() ? "" : " " + it->Addr),
                       it->OutageMs);
    }
    return out;
  }
  using P = std::pair<std::string, int64_t>;
  // The reboot lines, oldest first: address, time and count.
  static std::vector<std::tuple<std::string, int64_t, int64_t>> reboots(History& h) {
    std::vector<Event> evs = h.Query("", 0, 1000);
    std::vector<std::tuple<std::string, int64_t, int64_t>> out;
    for (auto it = evs.rbegin(); it != evs.rend(); ++it) {
      if (it->Type == Kind::kReboot) out.emplace_back(it->Addr, it->TimeMs, it->Count);
    }
    return out;
  }

  std::atomic<int64_t> now_{1000};
  CollectLog log_;
};

// The offline at 3000 repeats the one at 2000 and is dropped, so the online at 5000 reports 5000 -
// 2000 = 3000. The reboot at 6500, after the offline at 6000, is written as a reboot with outage
// 500.
TEST_F(HistoryTest, KeepsTransitionsNotRepeats) {
  auto h = open();
  h->WatchStarted("master");
  h->Record(Kind::kFirst, "pc", "10.0.0.5");
  now_ = 2000;
  h->Record(Kind::kOffline, "pc", "10.0.0.5");
  now_ = 3000;
  h->Record(Kind::kOffline, "pc", "10.0.0.5");  // the repeated alert
  now_ = 5000;
  h->Record(Kind::kOnline, "pc", "10.0.0.5");
  h->Record(Kind::kReboot, "pc", "10.0.0.5");  // rebooted while online: an event of its own
  now_ = 6000;
  h->Record(Kind::kOffline, "pc", "10.0.0.5");
  now_ = 6500;
  h->Record(Kind::kReboot, "pc", "10.0.0.5");  // back with a new boot time: also the return
  // A listed slave declared offline before its first heartbeat: that heartbeat is its return.
  h->Record(Kind::kOffline, "10.0.0.6", "10.0.0.6");
  now_ = 7000;
  // These two calls leave a single online line with outage 7000 - 6500 = 500 and no first line.
  h->Record(Kind::kFirst, "srv", "10.0.0.6");
  h->Record(Kind::kOnline, "srv", "10.0.0.6");  // the same heartbeat's return callback
  h->WatchStopped();
  EXPECT_THAT(kinds(*h), ElementsAre(P{"start", 0}, P{"first 10.0.0.5", 0},
                                     P{"offline 10.0.0.5", 0}, P{"online 10.0.0.5", 3000},
                                     P{"reboot 10.0.0.5", 0}, P{"offline 10.0.0.5", 0},
                                     P{"reboot 10.0.0.5", 500}, P{"offline 10.0.0.6", 0},
                                     P{"online 10.0.0.6", 500}, P{"stop", 0}));
  std::map<std::string, PeerCounts> counts = h->Counts();
  EXPECT_EQ(counts["10.0.0.5"].Outages, 2u);
  EXPECT_EQ(counts["10.0.0.5"].Reboots, 2u);
  EXPECT_EQ(counts["10.0.0.6"].Outages, 1u);
}

// A muted offline still opens an outage, and the ack at 2500 neither closes it nor restarts it:
// the return at 4000 reports 4000 - 2000 = 2000.
TEST_F(HistoryTest, MutedLinesAndAcknowledgementsAmongTheTransitions) {
  auto h = open();
  h->WatchStarted("master");
  h->Record(Kind::kFirst, "pc", "10.0.0.5");
  now_ = 2000;
  h->Record(Kind::kOffline, "pc", "10.0.0.5", 0, /*muted=*/true);
  now_ = 2500;
  h->RecordAck("pc", "10.0.0.5", "192.168.1.5");
  now_ = 4000;
  h->Record(Kind::kOnline, "pc", "10.0.0.5");
  // The acknowledgement is kept as it is and does not end the outage.
  EXPECT_THAT(kinds(*h), ElementsAre(P{"start", 0}, P{"first 10.0.0.5", 0},
                                     P{"offline 10.0.0.5", 0}, P{"ack 10.0.0.5", 0},
                                     P{"online 10.0.0.5", 2000}));
  // Querying by name gives the peer's four lines newest first, without the watch start: online,
  // ack, offline, first.
  std::vector<Event> evs = h->Query("pc", 0, 10);
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_FALSE(evs[0].Muted);
  EXPECT_EQ(evs[1].By, "192.168.1.5");
  EXPECT_TRUE(evs[2].Muted);
  EXPECT_EQ(h->Counts()["10.0.0.5"].Outages, 1u);
}

// After the second start, the offline before it no longer counts: the next online is written as a
// first with no outage.
TEST_F(HistoryTest, AStartForgetsWhatWasKnown) {
  auto h = open();
  h->WatchStarted("slave");
  h->Record(Kind::kOffline, "server", "10.0.0.1:7777");
  h->WatchStarted("slave");  // a restart of the watch: a new engine
  h->Record(Kind::kOnline, "server", "10.0.0.1:7777");
  EXPECT_THAT(kinds(*h), ElementsAre(P{"start", 0}, P{"offline 10.0.0.1:7777", 0}, P{"start", 0},
                                     P{"first 10.0.0.1:7777", 0}));
}

// Two peers get alternating first and offline lines, with a watch restart after each offline, so
// every line is a change and none is dropped.
TEST_F(HistoryTest, QueryFiltersNewestFirst) {
  auto h = open();
  const uint64_t r0 = h->Revision();
  h->WatchStarted("master");
  for (int i = 0; i < 5; ++i) {
    now_ = 2000 + i * 1000;
    h->Record(i % 2 == 0 ? Kind::kFirst : Kind::kOffline, "pc", "10.0.0.5");
    h->Record(i % 2 == 0 ? Kind::kFirst : Kind::kOffline, "srv", "10.0.0.6");
    if (i % 2 == 1) h->WatchStarted("master");
  }
  // Adding lines moves the revision away from its starting value.
  EXPECT_NE(h->Revision(), r0);
  std::vector<Event> byName = h->Query("pc", 0, 1000);
  std::vector<Event> byAddr = h->Query("10.0.0.5", 0, 1000);
  EXPECT_EQ(byName, byAddr);
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_EQ(byName[0].TimeMs, 6000);
  EXPECT_EQ(byName[4].TimeMs, 2000);
  // Only lines at or after 4000 qualify, and the limit keeps the two newest of them.
  std::vector<Event> recent = h->Query("", 4000, 2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].TimeMs, 6000);
  EXPECT_GE(recent[1].TimeMs, 4000);
  EXPECT_THAT(h->Query("nobody", 0, 10), IsEmpty());
}

// A name with a quote, a backslash and a newline is read back unchanged after reopening. At 5000
// the peer is known from 1000 and offline since 4000: 4000 ms known, 3000 online. The empty log
// shows that reading the file produced no messages.
TEST_F(HistoryTest, SurvivesARestartOfTheProgram) {
  TempDir dir;
  {
    auto h = open(dir.path());
    h->WatchStarted("master");
    h->Record(Kind::kFirst, "pc \"x\"\\\n", "10.0.0.5");
    now_ = 4000;
    h->Record(Kind::kOffline, "pc \"x\"\\\n", "10.0.0.5");
  }
  auto h = open(dir.path());
  std::vector<Event> evs = h->Query("", 0, 10);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].Type, Kind::kOffline);
  EXPECT_EQ(evs[0].Peer, "pc \"x\"\\\n");
  EXPECT_EQ(evs[2].Mode, "master");
  now_ = 5000;
  std::vector<PeerAvailability> av = h->Availability(now_);
  ASSERT_EQ(av.size(), 1u);
  EXPECT_EQ(av[0].Windows[0].KnownMs, 4000);
  EXPECT_EQ(av[0].Windows[0].OnlineMs, 3000);
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(HistoryTest, APeerKnownByItsAddressOnlyKeepsItsName) {
  TempDir dir;
  {
    auto h = open(dir.path());
    h->WatchStarted("master");
    h->Record(Kind::kFirst, "lager-pc", "10.0.0.7");
  }
  auto h = open(dir.path());  // a new run: the engine knows the listed slave by its address
  h->WatchStarted("master");
  h->Record(Kind::kOffline, "10.0.0.7", "10.0.0.7");
  h->Record(Kind::kOffline, "", "10.0.0.8");
  std::vector<Event> evs = h->Query("", 0, 2);
  EXPECT_EQ(evs[0].Peer, "");  // nothing better is known
  EXPECT_EQ(evs[1].Peer, "lager-pc");
}

// The interval handed to Record: reboots of one peer less than this long after its last written
// reboot are folded into a count.
constexpr int64_t kInterval = 1000;

// A slave whose boot value changes with every heartbeat: 30,000 reboots in 2 s.
TEST_F(HistoryTest, AFloodOfRebootsFoldsIntoAFewLines) {
  TempDir dir;
  using R = std::tuple<std::string, int64_t, int64_t>;
  {
    auto h = open(dir.path());
    h->WatchStarted("master");
    h->Record(Kind::kFirst, "pc", "10.0.0.5", kInterval);
    for (int64_t i = 0; i < 30000; ++i) {
      // Fifteen reboots per ms: i/15 runs 0 to 1999, so time runs 1000 to 2999. The reboot at 1000
      // gets its own line, and the next 14,999, all before 2000, fold into one line stamped 1999.
      // The 15,000 from 2000 on fold into a line stamped 2999 that only the stop writes.
      now_ = 1000 + i / 15;
      h->Record(Kind::kReboot, "pc", "10.0.0.5", kInterval);
    }
    // The count includes folded reboots at once, before their lines are written.
    EXPECT_EQ(h->Counts()["10.0.0.5"].Reboots, 30000u);
    h->WatchStopped();  // the last interval's reboots are not lost
    EXPECT_THAT(reboots(*h), ElementsAre(R{"10.0.0.5", 1000, 1}, R{"10.0.0.5", 1999, 14999},
                                         R{"10.0.0.5", 2999, 15000}));
    EXPECT_EQ(kinds(*h).back(), (P{"stop", 0}));
  }
  // The reopened history reads the same three reboot lines with the same times and counts.
  auto h = open(dir.path());
  EXPECT_THAT(reboots(*h), ElementsAre(R{"10.0.0.5", 1000, 1}, R{"10.0.0.5", 1999, 14999},
                                       R{"10.0.0.5", 2999, 15000}));
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

// Each row starts at time 0 with first lines for both peers, then plays its steps at the given
// times. kRead notes the line count on first use and expects more lines on second use; kClose
// reopens the history from its directory.
TEST_F(HistoryTest, RebootsFoldPerPeerAndInterval) {
  enum Step { kReboot, kOffline, kRead, kStop, kClose };
  struct Case {
    const char* name;
    std::vector<std::tuple<int64_t, Step, std::string>> steps;  // at, what, address
    std::vector<P> lines;       // after the first two, as kinds() gives them
    std::vector<int64_t> counts;  // of the reboot lines
  };
  const std::string a = "10.0.0.5", b = "10.0.0.6";
  // In the third row the reboots at 200 and 300 fold into a line of count 2, written before the
  // offline at 400. The reboot at 500 ends that outage after 100 ms and has count 1. In the fourth
  // row the count-2 line appears only by 1100, a full interval after the line at 100.
  const std::vector<Case> cases = {
      {"two peers fold independently",
       {{100, kReboot, a}, {150, kReboot, b}, {200, kReboot, a}, {300, kReboot, a},
        {400, kReboot, b}, {450, kReboot, b}, {500, kStop, ""}},
       {{"reboot 10.0.0.5", 0}, {"reboot 10.0.0.6", 0}, {"reboot 10.0.0.5", 0},
        {"reboot 10.0.0.6", 0}, {"stop", 0}},
       {1, 1, 2, 2}},
      {"a reboot after a quiet interval gets its own line",
       {{100, kReboot, a}, {1100, kReboot, a}, {2500, kReboot, a}, {2600, kStop, ""}},
       {{"reboot 10.0.0.5", 0}, {"reboot 10.0.0.5", 0}, {"reboot 10.0.0.5", 0}, {"stop", 0}},
       {1, 1, 1}},
      {"the folded reboots go before the peer's next event, the return gets its own line",
       {{100, kReboot, a}, {200, kReboot, a}, {300, kReboot, a}, {400, kOffline, a},
        {500, kReboot, a}, {600, kStop, ""}},
       {{"reboot 10.0.0.5", 0}, {"reboot 10.0.0.5", 0}, {"offline 10.0.0.5", 0},
        {"reboot 10.0.0.5", 100}, {"stop", 0}},
       {1, 2, 1}},
      {"a peer that stopped flapping shows its count once the interval is over",
       {{100, kReboot, a}, {200, kReboot, a}, {300, kReboot, a}, {1099, kRead, ""},
        {1100, kRead, ""}},
       {{"reboot 10.0.0.5", 0}, {"reboot 10.0.0.5", 0}},
       {1, 2}},
      {"closing the history writes what is folded",
       {{100, kReboot, a}, {200, kReboot, a}, {300, kReboot, a}, {400, kClose, ""}},
       {{"reboot 10.0.0.5", 0}, {"reboot 10.0.0.5", 0}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    now_ = 0;
    auto h = open(dir.path());
    h->WatchStarted("master");
    h->Record(Kind::kFirst, "pc", a, kInterval);
    h->Record(Kind::kFirst, "srv", b, kInterval);
    size_t linesAtRead = 0;
    for (const auto& [t, step, addr] : c.steps) {
      now_ = t;
      switch (step) {
        case kReboot: h->Record(Kind::kReboot, "", addr, kInterval); break;
        case kOffline: h->Record(Kind::kOffline, "", addr, kInterval); break;
        case kRead:
          // Not before the interval since the last line has passed.
          if (linesAtRead == 0) {
            linesAtRead = h->Query("", 0, 1000).size();
          } else {
            // Only reading happens at the second kRead, so the folded line must be written by the
            // read itself once its interval is over.
            EXPECT_GT(h->Query("", 0, 1000).size(), linesAtRead);
          }
          break;
        case kStop: h->WatchStopped(); break;
        case kClose:
          // Destroying the history writes what is folded, so the reopened one finds it in the
          // file.
          h.reset();
          h = open(dir.path());
          break;
      }
    }
    std::vector<P> got = kinds(*h);
    ASSERT_GE(got.size(), 3u);
    // Skip the start and the two first lines that every row begins with.
    EXPECT_EQ(std::vector<P>(got.begin() + 3, got.end()), c.lines);
    std::vector<int64_t> counts;
    for (const auto& r : reboots(*h)) counts.push_back(std::get<2>(r));
    EXPECT_EQ(counts, c.counts);
  }
}

// With memoryLimit 3, five starts at times 0 to 4 leave only the three newest in memory, 4, 3 and
// 2, newest first.
TEST_F(HistoryTest, MemoryKeepsTheNewest) {
  Options o;
  o.memoryLimit = 3;
  o.nowMs = [this] { return now_.load(); };
  History h(std::move(o));
  for (int i = 0; i < 5; ++i) {
    now_ = i;
    h.WatchStarted("master");
  }
  std::vector<Event> evs = h.Query("", 0, 10);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[2].TimeMs, 2);
}

}  // namespace
}  // namespace orvitane::history
