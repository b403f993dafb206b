#include "history/event.h"

#include <gtest/gtest.h>

#include "testutil_history.h"

namespace orvitane::history {
namespace {

TEST(EventTest, LinesRoundTripAndStayOneLine) {
  Event odd = PeerEvent(1765843200123, Kind::kOnline, "10.0.0.5", "pc \"a\"\\b\nc<&>", 93000);
  Event start = WatchEvent(5, Kind::kStart);
  Event stop = WatchEvent(6, Kind::kStop);
  for (const Event& ev : {odd, start, stop}) {
    std::string line = EncodeLine(ev);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    Result<Event> back = DecodeLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, ev);
  }
  EXPECT_EQ(EncodeLine(PeerEvent(7, Kind::kOffline, "10.0.0.5", "pc")),
            "{\"timeMs\":7,\"kind\":\"offline\",\"peer\":\"pc\",\"addr\":\"10.0.0.5\"}\n");
  EXPECT_EQ(EncodeLine(start), "{\"timeMs\":5,\"kind\":\"start\",\"mode\":\"master\"}\n");
}

TEST(EventTest, RefusesWhatIsNoWholeEntry) {
  for (std::string_view bad : {
           "", "{", "{\"timeMs\":5,\"kind\":\"start\"", "[1]", "{\"kind\":\"start\"}",
           "{\"timeMs\":\"5\",\"kind\":\"start\"}", "{\"timeMs\":5,\"kind\":\"exploded\"}",
           "{\"timeMs\":5,\"kind\":\"offline\"}",  // a peer event needs its address
           "{\"timeMs\":5,\"kind\":\"online\",\"addr\":\"a\",\"outageMs\":1.5}",
           "{\"timeMs\":5,\"kind\":\"start\"}x",
       }) {
    EXPECT_FALSE(DecodeLine(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvitane::history
