/*
 * Checks the one-line text form of history events. EncodeLine gives a JSON object followed by a
 * single newline, and DecodeLine reads that text back to an equal event. Entries that are
 * malformed, incomplete or have wrongly typed keys are refused.
 */
#include "history/event.h"

#include <gtest/gtest.h>

#include "testutil_history.h"

namespace orvitane::history {
namespace {

TEST(EventTest, LinesRoundTripAndStayOneLine) {
  // The peer name holds quotes, a backslash, a newline and markup characters; encoding must escape
  // them so the entry stays on one line.
  Event odd = PeerEvent(1765843200123, Kind::kOnline, "10.0.0.5", "pc \"a\"\\b\nc<&>", 93000);
  Event start = WatchEvent(5, Kind::kStart);
  Event stop = WatchEvent(6, Kind::kStop);
  Event folded = PeerEvent(8, Kind::kReboot, "10.0.0.5", "pc");
  folded.Count = 30000;
  Event muted = PeerEvent(9, Kind::kOffline, "10.0.0.5", "pc");
  muted.Muted = true;
  Event ack = PeerEvent(10, Kind::kAck, "10.0.0.5", "pc");
  ack.By = "192.168.1.5";
  for (const Event& ev : {odd, start, stop, folded, muted, ack}) {
    std::string line = EncodeLine(ev);
    // The only newline must be the last character; DecodeLine is given the text without it.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    Result<Event> back = DecodeLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The round trip must keep every set field, including Count, Muted and By.
    EXPECT_EQ(*back, ev);
  }
  // Exact bytes: keys in the order timeMs, kind, peer, addr, with no count, muted or by key when
  // those are unset.
  EXPECT_EQ(EncodeLine(PeerEvent(7, Kind::kOffline, "10.0.0.5", "pc")),
            "{\"timeMs\":7,\"kind\":\"offline\",\"peer\":\"pc\",\"addr\":\"10.0.0.5\"}\n");
  // Watch events carry a mode in place of peer and addr.
  EXPECT_EQ(EncodeLine(start), "{\"timeMs\":5,\"kind\":\"start\",\"mode\":\"master\"}\n");
  // One reboot is written as it always was; folded ones carry their number.
  EXPECT_EQ(EncodeLine(PeerEvent(8, Kind::kReboot, "10.0.0.5", "pc")),
            "{\"timeMs\":8,\"kind\":\"reboot\",\"peer\":\"pc\",\"addr\":\"10.0.0.5\"}\n");
  EXPECT_EQ(EncodeLine(folded),
            "{\"timeMs\":8,\"kind\":\"reboot\",\"peer\":\"pc\",\"addr\":\"10.0.0.5\","
            "\"count\":30000}\n");
  // Muted lines and acknowledgements add their keys last; other lines stay as they were.
  EXPECT_EQ(EncodeLine(muted),
            "{\"timeMs\":9,\"kind\":\"offline\",\"peer\":\"pc\",\"addr\":\"10.0.0.5\","
            "\"muted\":true}\n");
  EXPECT_EQ(EncodeLine(ack),
            "{\"timeMs\":10,\"kind\":\"ack\",\"peer\":\"pc\",\"addr\":\"10.0.0.5\","
            "\"by\":\"192.168.1.5\"}\n");
}

// Each entry fails for one reason: empty or cut-off text, a non-object, a missing or string time,
// an unknown kind, a peer event without addr, a fractional outage, trailing text, a zero, string
// or fractional count, a non-boolean muted, a non-string by, or an ack without an address.
TEST(EventTest, RefusesWhatIsNoWholeEntry) {
  for (std::string_view bad : {
           "", "{", "{\"timeMs\":5,\"kind\":\"start\"", "[1]", "{\"kind\":\"start\"}",
           "{\"timeMs\":\"5\",\"kind\":\"start\"}", "{\"timeMs\":5,\"kind\":\"exploded\"}",
           "{\"timeMs\":5,\"kind\":\"offline\"}",  // a peer event needs its address
           "{\"timeMs\":5,\"kind\":\"online\",\"addr\":\"a\",\"outageMs\":1.5}",
           "{\"timeMs\":5,\"kind\":\"start\"}x",
           "{\"timeMs\":5,\"kind\":\"reboot\",\"addr\":\"a\",\"count\":0}",
           "{\"timeMs\":5,\"kind\":\"reboot\",\"addr\":\"a\",\"count\":\"2\"}",
           "{\"timeMs\":5,\"kind\":\"reboot\",\"addr\":\"a\",\"count\":2.5}",
           "{\"timeMs\":5,\"kind\":\"offline\",\"addr\":\"a\",\"muted\":1}",
           "{\"timeMs\":5,\"kind\":\"ack\",\"addr\":\"a\",\"by\":7}",
           "{\"timeMs\":5,\"kind\":\"ack\",\"by\":\"lokal\"}",
       }) {
    EXPECT_FALSE(DecodeLine(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvitane::history
