// The alarm gate's decisions over sequences of engine events at chosen times, the rules that
// turn a request into a mute, and the mutes file's form.
#include "app/internal/alarm_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/mute_file.h"
#include "common/format.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/files.h"
#include "sys/file_system.h"

namespace orvitane::app {
namespace {

using testsupport::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each op stands for one AlarmGate call made by run(). kRebootBack and kRebootOnly differ only in
// the flag passed to Rebooted. The case names describe kRebootBack as a reboot that also ends the
// outage, and kRebootOnly as one whose return arrives as a separate event.
enum class Op {
  kOffline, kReturned, kFirst, kRebootBack, kRebootOnly, kAck, kStop, kExpire,
  kAlarmed,  // the application raised the alarm of a peer whose mute ended
  kMute,     // the peer is muted for 100 ms from now
  kSettle,   // flapping peers stable long enough settle
  kFlapOff,  // the flapping rule is turned off
};

struct Step {
  Op op;
  // Empty for the whole-program mute. It is ignored by kExpire, kSettle, kStop and kFlapOff, whose
  // results cover every peer.
  std::string peer;
  // Event time in milliseconds, passed straight to the gate. kMute adds its 100 ms to it, and
  // kStop, kAlarmed and kFlapOff ignore it.
  int64_t now;
  // What the step gave: the verdict ("alert", "muted", "ack", "flap", "flapping"), then
  // "ended=" and the peers of the mutes that ended ("*" for the whole program), then for
  // kExpire "due=" and the peers that get their alarm. kAck gives "new" or "again"; kSettle
  // "settled=" with the peers that settled, then "due=".
  std::string want;
};

// Maps a verdict to the short word the tables expect. kAcknowledged breaks out of the switch, so
// it and any value the switch does not list come out as "ack".
std::string verdictName(AlarmGate::Verdict v) {
  switch (v) {
    case AlarmGate::Verdict::kAlert:
      return "alert";
    case AlarmGate::Verdict::kMuted:
      return "muted";
    case AlarmGate::Verdict::kFlapStarted:
      return "flap";
    case AlarmGate::Verdict::kFlapping:
      return "flapping";
    case AlarmGate::Verdict::kAcknowledged:
      break;
  }
  return "ack";
}

// Comma-separated with no leading or trailing comma, so an empty list gives "" and the tables can
// write "due=" with nothing after it.
std::string joined(const std::vector<std::string>& peers) {
  std::string out;
  for (const std::string& p : peers) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Like joined, but over ended mutes. An empty peer key is printed as "*", which is how the tables
// spell the whole-program mute.
std::string names(const std::vector<Mute>& ended) {
  std::string out;
  for (const Mute& m : ended) out += (out.empty() ? "" : ",") + (m.Peer.empty() ? "*" : m.Peer);
  return out;
}

// Applies one step to the gate and renders what came back as a single string to compare with
// Step::want. Ops that only query or set return at once. Returned, FirstHeard and Rebooted break
// out instead, so the mutes they ended are appended below.
std::string run(AlarmGate& g, const Step& s) {
  std::vector<Mute> ended;
  std::string out;
  switch (s.op) {
    case Op::kOffline:
      // Offline ends no mute, so its verdict is the whole result.
      return verdictName(g.Offline(s.peer, s.now));
    case Op::kReturned:
      out = verdictName(g.Returned(s.peer, s.now, &ended));
      break;
    case Op::kFirst:
      // FirstHeard gives no verdict, so this step's text is empty unless a mute ended, which gives
      // e.g. "ended=pc".
      g.FirstHeard(s.peer, s.now, &ended);
      break;
    case Op::kRebootBack:
    case Op::kRebootOnly:
      // The second argument is true only for kRebootBack. Both ops share this call and its result
      // text.
      out = verdictName(g.Rebooted(s.peer, s.now, s.op == Op::kRebootBack, &ended));
      break;
    case Op::kAck:
      // A true result is a first acknowledgement of the current outage ("new"). A repeated one
      // gives false ("again").
      return g.Acknowledge(Acknowledgement{s.peer, s.now, kLocalCaller}) ? "new" : "again";
    case Op::kStop:
      g.WatchStopped();
      return "";
    case Op::kAlarmed:
      g.Alarmed(s.peer);
      return "";
    case Op::kMute:
      // The third field false means the mute ends only by time, at step time plus 100, not when
      // the peer comes back.
      g.Set(Mute{s.peer, s.now + 100, false});
      return "";
    case Op::kExpire:
      ended = g.Expire(s.now);
      // Expire must run first, because DueAfter decides which peers get their alarm from exactly
      // the mutes Expire just removed. Example: a pc mute until 100 and pc offline since 10 gives
      // "ended=pc due=pc".
      return "ended=" + names(ended) + " due=" + joined(g.DueAfter(ended, s.now));
    case Op::kSettle: {
      std::vector<std::string> due;
      const std::vector<std::string> settled = g.Settle(s.now, &due);
      // Settle returns the peers that stopped flapping and fills due with those among them that
      // still need an alarm. An acknowledged or online peer settles without one.
      return "settled=" + joined(settled) + " due=" + joined(due);
    }
    case Op::kFlapOff:
      // A limit and window of 0 is the same setting the cases use for "off", so any flapping peers
      // can settle on the next Settle call.
      g.SetFlapRule(0, 0);
      return "";
  }
  // The space is added only after a verdict, giving "muted ended=pc" for Returned but a bare
  // "ended=pc" for FirstHeard.
  if (!ended.empty()) out += (out.empty() ? "" : " ") + ("ended=" + names(ended));
  return out;
}

// Mute ending by time only. A mute until 100 holds back events before 100 only: the table's
// offline at exactly 100 already alerts.
Mute until(const std::string& peer, int64_t ms) { return Mute{peer, ms, false}; }
// untilMs 0 with the online flag: no time end. The mute ends when the peer comes back, and for the
// empty key once no peer is offline.
Mute online(const std::string& peer) { return Mute{peer, 0, true}; }

// Each case starts a fresh gate from a mute list and a flapping rule, then checks every step's
// rendered result in order. Later steps depend on the state earlier ones left.
TEST(AlarmGateTest, EventSequences) {
  struct Case {
    const char* name;
    std::vector<Mute> mutes;
    std::vector<Step> steps;
    // Leaving both at 0 turns the flapping rule off, so such cases never see "flap" or "flapping".
    int64_t flapLimit = 0;  // off
    int64_t flapWindowMs = 0;
  };
  // Worked example from the first flapping case, limit 4 and window 1000. The pc changes at 0, 10,
  // 20 and 30 still alert, the fifth at 40 gives "flap", and later ones "flapping". srv at 90
  // alerts because the rule counts per peer. pc settles at 1080, its last change at 80 plus the
  // 1000 window, but not at 1079.
  const Case cases[] = {
      {"a mute holds back the offline alarm and the return; ended later, it raises none",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 10, "muted"},
        {Op::kReturned, "pc", 20, "muted"},
        {Op::kExpire, "", 100, "ended=pc due="}}},
      {"a mute that ends during the outage gives one alarm then, and the repeats go on",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 10, "muted"},
        {Op::kOffline, "pc", 50, "muted"},
        {Op::kExpire, "", 99, "ended= due="},
        {Op::kExpire, "", 100, "ended=pc due=pc"},
        {Op::kOffline, "pc", 160, "alert"},
        {Op::kReturned, "pc", 200, "alert"}}},
      {"without repeats, the alarm at the end of the mute makes the return heard",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 10, "muted"},
        {Op::kExpire, "", 100, "ended=pc due=pc"},
        {Op::kAlarmed, "pc", 100, ""},
        {Op::kReturned, "pc", 200, "alert"}}},
      {"back before the alarm at the end of the mute went out: the return stays quiet",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 10, "muted"},
        {Op::kExpire, "", 100, "ended=pc due=pc"},
        {Op::kReturned, "pc", 101, "muted"},
        {Op::kOffline, "pc", 200, "alert"},
        {Op::kReturned, "pc", 300, "alert"}}},
      {"muted after its alarm: back during the mute, the return stays quiet",
       {},
       {{Op::kOffline, "pc", 10, "alert"},
        {Op::kMute, "pc", 20, ""},
        {Op::kOffline, "pc", 50, "muted"},
        {Op::kReturned, "pc", 60, "muted"}}},
      {"muted after its alarm: back after the mute, the return is announced",
       {},
       {{Op::kOffline, "pc", 10, "alert"},
        {Op::kMute, "pc", 20, ""},
        {Op::kOffline, "pc", 50, "muted"},
        {Op::kExpire, "", 120, "ended=pc due=pc"},
        {Op::kReturned, "pc", 150, "alert"}}},
      {"a mute whose time has come holds nothing back, even before it is taken away",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 100, "alert"}}},
      {"other peers are not held back by a peer's mute",
       {until("pc", 100)},
       {{Op::kOffline, "srv", 10, "alert"}, {Op::kExpire, "", 100, "ended=pc due="}}},
      {"until online ends with the return, which stays quiet; the next outage alarms",
       {online("pc")},
       {{Op::kOffline, "pc", 10, "muted"},
        {Op::kExpire, "", 1000000, "ended= due="},
        {Op::kReturned, "pc", 20, "muted ended=pc"},
        {Op::kOffline, "pc", 30, "alert"}}},
      {"until online ends with the first heartbeat of a peer not heard before",
       {online("pc")},
       {{Op::kFirst, "pc", 5, "ended=pc"}, {Op::kOffline, "pc", 30, "alert"}}},
      {"a first heartbeat after the alarm leaves the end to the return that follows",
       {online("pc")},
       {{Op::kOffline, "pc", 5, "muted"},
        {Op::kFirst, "pc", 6, ""},
        {Op::kReturned, "pc", 6, "muted ended=pc"}}},
      {"until online or a time: whichever comes first",
       {Mute{"pc", 100, true}},
       {{Op::kOffline, "pc", 5, "muted"}, {Op::kExpire, "", 100, "ended=pc due=pc"}}},
      {"a master's slave back with a new boot time: the reboot ends the outage",
       {online("pc")},
       {{Op::kOffline, "pc", 5, "muted"},
        {Op::kRebootBack, "pc", 6, "muted ended=pc"},
        {Op::kOffline, "pc", 30, "alert"}}},
      {"a slave's master back with a new boot time: the return that follows ends it",
       {online("pc")},
       {{Op::kOffline, "pc", 5, "muted"},
        {Op::kRebootOnly, "pc", 6, "muted"},
        {Op::kReturned, "pc", 6, "muted ended=pc"}}},
      {"a reboot of a peer that was online ends no mute",
       {online("pc")},
       {{Op::kRebootBack, "pc", 6, "muted"}, {Op::kOffline, "pc", 7, "muted"}}},
      {"maintenance holds back every peer; until online ends once none is offline",
       {online("")},
       {{Op::kOffline, "a", 1, "muted"},
        {Op::kOffline, "b", 2, "muted"},
        {Op::kRebootBack, "b", 2, "muted"},
        {Op::kReturned, "a", 3, "muted ended=*"},
        {Op::kOffline, "b", 4, "alert"}}},
      {"maintenance ending by time: each peer still offline alarms, unless acknowledged",
       {until("", 100)},
       {{Op::kOffline, "a", 1, "muted"},
        {Op::kOffline, "b", 2, "muted"},
        {Op::kAck, "b", 3, "new"},
        {Op::kOffline, "c", 4, "muted"},
        {Op::kReturned, "c", 5, "muted"},
        {Op::kExpire, "", 100, "ended=* due=a"}}},
      {"a peer's own mute outlasts the maintenance, and alarms when it ends",
       {until("", 100), until("a", 200)},
       {{Op::kOffline, "a", 10, "muted"},
        {Op::kExpire, "", 100, "ended=* due="},
        {Op::kOffline, "a", 150, "muted"},
        {Op::kExpire, "", 200, "ended=a due=a"}}},
      {"an acknowledgement stops the repeats of this outage, not the return or the next one",
       {},
       {{Op::kOffline, "pc", 1, "alert"},
        {Op::kAck, "pc", 2, "new"},
        {Op::kAck, "pc", 3, "again"},
        {Op::kOffline, "pc", 61, "ack"},
        {Op::kReturned, "pc", 70, "alert"},
        {Op::kOffline, "pc", 100, "alert"}}},
      {"an acknowledgement outlasts a restart of the watch until the peer is heard",
       {},
       {{Op::kOffline, "pc", 1, "alert"},
        {Op::kAck, "pc", 2, "new"},
        {Op::kStop, "", 3, ""},
        {Op::kOffline, "pc", 4, "ack"},
        {Op::kStop, "", 5, ""},
        {Op::kFirst, "pc", 6, ""},
        {Op::kOffline, "pc", 7, "alert"}}},
      {"a muted, acknowledged outage stays quiet when the mute ends",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 1, "muted"},
        {Op::kAck, "pc", 2, "new"},
        {Op::kExpire, "", 100, "ended=pc due="},
        {Op::kOffline, "pc", 120, "ack"}}},
      {"a stopped watch knows no offline peer when maintenance ends",
       {until("", 100)},
       {{Op::kOffline, "a", 1, "muted"},
        {Op::kStop, "", 2, ""},
        {Op::kExpire, "", 100, "ended=* due="}}},
      {"the change past the limit raises the flapping alarm, then all is held until stable",
       {},
       {{Op::kOffline, "pc", 0, "alert"},
        {Op::kReturned, "pc", 10, "alert"},
        {Op::kOffline, "pc", 20, "alert"},
        {Op::kReturned, "pc", 30, "alert"},
        {Op::kOffline, "pc", 40, "flap"},
        {Op::kOffline, "pc", 60, "flapping"},
        {Op::kReturned, "pc", 70, "flapping"},
        {Op::kRebootOnly, "pc", 75, "flapping"},
        {Op::kOffline, "pc", 80, "flapping"},
        {Op::kOffline, "srv", 90, "alert"},
        {Op::kSettle, "", 1079, "settled= due="},
        {Op::kSettle, "", 1080, "settled=pc due=pc"},
        {Op::kAlarmed, "pc", 1080, ""},
        {Op::kReturned, "pc", 1100, "alert"}},
       4,
       1000},
      {"changes spread wider than the window never flap",
       {},
       {{Op::kOffline, "pc", 0, "alert"},
        {Op::kReturned, "pc", 50, "alert"},
        {Op::kOffline, "pc", 150, "alert"},
        {Op::kReturned, "pc", 200, "alert"},
        {Op::kOffline, "pc", 260, "alert"}},
       2,
       100},
      {"settled while online: no alarm, and the next outage is the first change again",
       {},
       {{Op::kOffline, "pc", 0, "alert"},
        {Op::kReturned, "pc", 10, "flap"},
        {Op::kSettle, "", 110, "settled=pc due="},
        {Op::kOffline, "pc", 120, "alert"}},
       1,
       100},
      {"a slave back with a new boot time is a change; a restart of the watch is none",
       {},
       {{Op::kOffline, "pc", 0, "alert"},
        {Op::kStop, "", 5, ""},
        {Op::kOffline, "pc", 6, "alert"},
        {Op::kRebootBack, "pc", 10, "flap"}},
       1,
       100},
      {"a mute holds back the flapping alarm, and its end gives no alarm while the peer flaps",
       {until("pc", 100)},
       {{Op::kOffline, "pc", 0, "muted"},
        {Op::kReturned, "pc", 10, "muted"},
        {Op::kOffline, "pc", 20, "muted"},
        {Op::kExpire, "", 100, "ended=pc due="},
        {Op::kOffline, "pc", 110, "flapping"},
        {Op::kSettle, "", 1020, "settled=pc due=pc"}},
       1,
       1000},
      {"an acknowledged outage settles without an alarm",
       {},
       {{Op::kOffline, "pc", 0, "alert"},
        {Op::kReturned, "pc", 10, "flap"},
        {Op::kOffline, "pc", 20, "flapping"},
        {Op::kAck, "pc", 21, "new"},
        {Op::kSettle, "", 1020, "settled=pc due="}},
       1,
       1000},
      {"the rule turned off: the flapping peers settle at once",
       {},
       {{Op::kOffline, "pc", 0, "alert"},
        {Op::kReturned, "pc", 10, "flap"},
        {Op::kOffline, "pc", 20, "flapping"},
        {Op::kFlapOff, "", 21, ""},
        {Op::kSettle, "", 22, "settled=pc due=pc"},
        {Op::kAlarmed, "pc", 22, ""},
        {Op::kReturned, "pc", 30, "alert"}},
       1,
       1000},
  };
  // SCOPED_TRACE puts the case name on any failure, and the streamed index below names the failing
  // step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlarmGate g;
    // Mutes are loaded before any step, so they act as if they were already in force when the
    // watch starts.
    g.Load(c.mutes);
    g.SetFlapRule(c.flapLimit, c.flapWindowMs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(run(g, c.steps[i]), c.steps[i].want) << "step " << i;
    }
  }
}

// Set, Remove and Undo on the mute table and the revision that Mutes writes out. The revision
// moves on each real change, stays put when nothing changes, and returns to its old value when a
// change is undone straight away.
TEST(AlarmGateTest, TableChangesAndTheirRevision) {
  AlarmGate g;
  uint64_t r0 = 0;
  EXPECT_TRUE(g.Mutes(&r0).empty());
  EXPECT_EQ(g.NextEnd(), std::nullopt);

  // The Change carries the mute the key had before, or nullopt for a new key. Undo relies on it to
  // restore the previous state.
  EXPECT_EQ(g.Set(until("pc", 300)).before, std::nullopt);
  EXPECT_EQ(g.Set(online("")).before, std::nullopt);
  EXPECT_EQ(g.Set(until("pc", 200)).before, until("pc", 300)) << "replaced";
  const AlarmGate::Change added = g.Set(until("b", 500));
  EXPECT_EQ(added.before, std::nullopt);
  uint64_t r1 = 0;
  EXPECT_THAT(g.Mutes(&r1), ElementsAre(online(""), until("b", 500), until("pc", 200)))
      << "the whole program first, then by key";
  // Set returns before from the old entry. Example: the first Set for pc gives nullopt, the second
  // gives the until-300 mute it replaced.
  EXPECT_NE(r1, r0);
  // The earliest time end among the mutes, here pc at 200 ahead of b at 500. The until-online mute
  // with untilMs 0 is not counted as an end.
  EXPECT_EQ(g.NextEnd(), 200);
  EXPECT_TRUE(g.Muted("anyone", 1)) << "maintenance";

  // Removing a key without a mute gives no Change, and the revision below stays the same.
  EXPECT_EQ(g.Remove("nobody"), std::nullopt);
  uint64_t r2 = 0;
  g.Mutes(&r2);
  EXPECT_EQ(r2, r1) << "nothing changed";

  // Undone at once, a change leaves the revision as it was: the file is still current.
  std::optional<AlarmGate::Change> removed = g.Remove("pc");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->before, until("pc", 200));
  // Undoing a removal that was the last change puts the same mute back and gives back the revision
  // r1 from before it.
  g.Undo(*removed);
  uint64_t r3 = 0;
  EXPECT_THAT(g.Mutes(&r3), ElementsAre(online(""), until("b", 500), until("pc", 200)));
  EXPECT_EQ(r3, r1);
  // Undone after another change, it counts as one more.
  g.Set(until("c", 9));
  g.Remove("c");
  uint64_t r4 = 0;
  g.Mutes(&r4);
  // added had before == nullopt, so undoing it removes b. The result differs from both r4 and r1
  // even though r1's table also lacked c.
  g.Undo(added);
  uint64_t r5 = 0;
  EXPECT_THAT(g.Mutes(&r5), ElementsAre(online(""), until("pc", 200)));
  EXPECT_NE(r5, r4);
  EXPECT_NE(r5, r1);
  // The whole-program mute and pc remain after b was undone.
  EXPECT_EQ(g.MuteCount(), 2u);
  EXPECT_TRUE(g.HasMute(""));
  EXPECT_FALSE(g.HasMute("b"));
}

// Turning a peer key and a span (minutes, until time, until-online flag) into a mute at a fixed
// now. Refused requests return the exact message text.
TEST(MuteTest, RequestsBecomeMutes) {
  // A fixed now keeps the expected end times exact. Example: 15 minutes gives kNow + 15 * 60000 =
  // kNow + 900000.
  constexpr int64_t kNow = 1'765'843'200'000;
  constexpr int64_t kMin = 60'000;
  struct Case {
    const char* name;
    std::string peer;
    MuteSpan span;
    std::optional<Mute> want;  // none: refused with the message
    std::string message;
  };
  const Case cases[] = {
      {"minutes from now", "pc-1", {15, std::nullopt, false}, Mute{"pc-1", kNow + 15 * kMin, false}, ""},
      {"blanks around the key go", " 10.0.0.5 ", {60, std::nullopt, false},
       Mute{"10.0.0.5", kNow + 60 * kMin, false}, ""},
      {"the whole program", "", {480, std::nullopt, false}, Mute{"", kNow + 480 * kMin, false}, ""},
      {"until a time", "pc", {std::nullopt, kNow + 1, false}, Mute{"pc", kNow + 1, false}, ""},
      {"until online", "pc", {std::nullopt, std::nullopt, true}, Mute{"pc", 0, true}, ""},
      {"a time or online", "pc", {5, std::nullopt, true}, Mute{"pc", kNow + 5 * kMin, true}, ""},
      {"the longest", "pc", {kMaxMuteMinutes, std::nullopt, false},
       Mute{"pc", kNow + kMaxMuteMinutes * kMin, false}, ""},
      {"nothing said", "pc", {}, std::nullopt, "minutes, until oder untilOnline fehlt"},
      {"both spans", "pc", {5, kNow + 1, false}, std::nullopt,
       "minutes und until schließen einander aus"},
      {"no minutes", "pc", {0, std::nullopt, false}, std::nullopt,
       "minutes muss eine ganze Zahl von 1 bis 527040 sein"},
      {"too many minutes", "pc", {kMaxMuteMinutes + 1, std::nullopt, false}, std::nullopt,
       "minutes muss eine ganze Zahl von 1 bis 527040 sein"},
      {"until now", "pc", {std::nullopt, kNow, false}, std::nullopt,
       "until muss eine Zeit in Unix-Millisekunden in der Zukunft sein (höchstens ein Jahr voraus)"},
      {"until too far", "pc", {std::nullopt, kNow + kMaxMuteMinutes * kMin + 1, false},
       std::nullopt,
       "until muss eine Zeit in Unix-Millisekunden in der Zukunft sein (höchstens ein Jahr voraus)"},
      {"a key with a blank inside", "pc 1", {5, std::nullopt, false}, std::nullopt,
       "ungültiger Peer \"pc 1\""},
      {"a key with a quote", "pc\"", {5, std::nullopt, false}, std::nullopt,
       "ungültiger Peer \"pc\\\"\""},
      {"a key longer than a host name", std::string(256, 'a'), {5, std::nullopt, false},
       std::nullopt, "ungültiger Peer \"" + std::string(256, 'a') + "\""},
  };
  // Accepted cases compare the whole Mute, so the trimmed key, untilMs and the online flag all
  // count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Mute> got = MakeMute(c.peer, c.span, kNow);
    if (c.want) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // Limits shown by the table: minutes from 1 to kMaxMuteMinutes, and an until strictly after
      // now and at most kNow plus kMaxMuteMinutes minutes. The key is trimmed of outer blanks, but
      // refused with a blank inside, a quote, or at 256 characters.
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

// Texts used when a mute is logged. An empty key names all peers, and the end text joins the date
// and the online condition when a mute has both.
TEST(MuteTest, LogTexts) {
  EXPECT_EQ(MuteSubject(""), "alle");
  EXPECT_EQ(MuteSubject("pc-1"), "pc-1");
  const int64_t t = 1'765'843'200'000;
  EXPECT_EQ(MuteEnd(Mute{"pc", 0, true}), "wieder online");
  // Compared with FormatLocalDate's own output rather than a fixed string, so the expectation does
  // not depend on how that function renders the time.
  EXPECT_EQ(MuteEnd(Mute{"pc", t, false}), FormatLocalDate(t));
  EXPECT_EQ(MuteEnd(Mute{"pc", t, true}), FormatLocalDate(t) + " oder wieder online");
}

// Mutes survive encode/decode and save/load unchanged, in order. The saved file is byte for byte
// the EncodeMutes text.
TEST(MuteFileTest, RoundTripAndItsForm) {
  const std::vector<Mute> mutes = {online(""), Mute{"pc-1", 1765843200000, true},
                                   until("10.0.0.5", 7)};
  const std::string text = EncodeMutes(mutes);
  // One object with a mutes array, fields in the order peer, untilMs, untilOnline, and a trailing
  // newline.
  EXPECT_EQ(EncodeMutes({until("pc", 5)}),
            "{\"mutes\":[{\"peer\":\"pc\",\"untilMs\":5,\"untilOnline\":false}]}\n");
  EXPECT_EQ(EncodeMutes({}), "{\"mutes\":[]}\n");
  Result<std::vector<Mute>> back = DecodeMutes(text);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, mutes);

  testsupport::TempDir dir;
  const std::string sub = dir.File("data");
  // Loading where no mutes file has been written yet succeeds with an empty list rather than an
  // error.
  Result<std::vector<Mute>> none = LoadMutes(sys::DefaultFileSystem(), sub);
  ASSERT_THAT(none, IsOk()) << "no file: no mutes";
  EXPECT_TRUE(none->empty());
  ASSERT_THAT(SaveMutes(sys::DefaultFileSystem(), sub, mutes), IsOk());
  // SaveMutes writes mutes.json inside the given directory.
  EXPECT_EQ(testsupport::readFile(sub + "/mutes.json"), text);
  Result<std::vector<Mute>> loaded = LoadMutes(sys::DefaultFileSystem(), sub);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(*loaded, mutes);
}

// The decoder takes nothing short of a complete document. Every field must be present with its
// JSON type, untilMs must be an integer, and a time-only mute with untilMs 0 is refused. A
// negative untilMs is refused even with untilOnline. Keys must have no blanks, even leading ones
// that MakeMute would trim, and nothing may follow the closing brace.
TEST(MuteFileTest, RefusesWhatIsNoWholeFile) {
  for (std::string_view bad : {
           "", "{", "[]", "{}", "{\"mutes\":{}}", "{\"mutes\":[1]}",
           "{\"mutes\":[{\"peer\":\"pc\",\"untilMs\":5}]}",
           "{\"mutes\":[{\"peer\":\"pc\",\"untilMs\":\"5\",\"untilOnline\":false}]}",
           "{\"mutes\":[{\"peer\":\"pc\",\"untilMs\":5.5,\"untilOnline\":false}]}",
           "{\"mutes\":[{\"peer\":7,\"untilMs\":5,\"untilOnline\":false}]}",
           "{\"mutes\":[{\"peer\":\"pc\",\"untilMs\":0,\"untilOnline\":false}]}",
           "{\"mutes\":[{\"peer\":\"pc\",\"untilMs\":-5,\"untilOnline\":true}]}",
           "{\"mutes\":[{\"peer\":\" pc\",\"untilMs\":5,\"untilOnline\":false}]}",
           "{\"mutes\":[{\"peer\":\"a b\",\"untilMs\":5,\"untilOnline\":false}]}",
           "{\"mutes\":[]}x",
       }) {
    // Only refusal is checked here, not the message, so any error counts.
    EXPECT_FALSE(DecodeMutes(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvitane::app
