/*
 * Tests the heartbeat protocol's JSON codec. Encode is checked byte for byte: key order, left-out
 * zero fields, escapes for HTML-sensitive and control characters, and U+FFFD for invalid UTF-8.
 * Decode is checked on the inputs it accepts and on a round trip. It is also checked on three
 * kinds of failure: protocol errors with no cause, a size error matched by kErrTooLarge, and JSON
 * errors wrapped as "decode heartbeat: " plus a non-empty cause.
 */
#include "protocol/message.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orvitane::protocol {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;

using ::testing::Not;

TEST(Encode, ExactBytes) {
  // IntervalMs and Missed are set after NewAck so that the ack case expects both keys in the
  // output.
  Message ack = NewAck("master", 1700000000123, 1699990000000);
  ack.IntervalMs = 5000;
  ack.Missed = 3;
  Message escaped = NewHeartbeat("<a&b>\u2028\u2029\"\\\n\t\x01/ü", 1, 0);
  struct Case {
    const char* name;
    Message msg;
    std::string want;
  } cases[] = {
      {"heartbeat without boot", NewHeartbeat("slave-1", 1700000000123, 0),
       R"({"v":1,"type":"heartbeat","id":"slave-1","ts":1700000000123})"},
      {"heartbeat with boot", NewHeartbeat("slave-1", 5, 1000),
       R"({"v":1,"type":"heartbeat","id":"slave-1","ts":5,"boot":1000})"},
      {"ack", ack,
       R"({"v":1,"type":"ack","id":"master","ts":1700000000123,"boot":1699990000000,"intervalMs":5000,"missed":3})"},
      {"ack without boot", NewAck("master", 7, 0), R"({"v":1,"type":"ack","id":"master","ts":7})"},
      {"escapes", escaped,
       R"({"v":1,"type":"heartbeat","id":"\u003ca\u0026b\u003e\u2028\u2029\"\\\n\t\u0001/ü","ts":1})"},
      {"invalid utf-8", NewHeartbeat("x\xffy\xc3", 1, 0),
       "{\"v\":1,\"type\":\"heartbeat\",\"id\":\"x\xEF\xBF\xBDy\xEF\xBF\xBD\",\"ts\":1}"},
      {"negative and zero", Message{0, "", "", -5, -1, 0, 0},
       R"({"v":0,"type":"","id":"","ts":-5,"boot":-1})"},
  };
  // Here v, type and id appear even when zero or empty, and boot appears only when nonzero,
  // negative included. intervalMs and missed appear only when nonzero, and invalid UTF-8 bytes
  // turn into U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(c.msg.Encode(), c.want) << c.name;
}

TEST(Encode, HeartbeatNeverCarriesAckFields) {
  Message hb = NewHeartbeat("pc", 1, 2);
  EXPECT_EQ(hb.Version, 1);
  EXPECT_EQ(hb.Type, "heartbeat");
  EXPECT_EQ(hb.IntervalMs, 0);
  EXPECT_EQ(hb.Missed, 0);
  // A zero field is left out of the text, so a heartbeat's encoding has neither key.
  EXPECT_EQ(hb.Encode().find("intervalMs"), std::string::npos);
  EXPECT_EQ(hb.Encode().find("missed"), std::string::npos);
}

Message msg(std::string type, std::string id = "", int64_t ts = 0, int64_t boot = 0,
            int64_t interval = 0, int64_t missed = 0) {
  // Fields in Message order: version 1, type, id, ts, boot, intervalMs, missed.
  return Message{1, std::move(type), std::move(id), ts, boot, interval, missed};
}

// A datagram of exactly n bytes: a heartbeat padded by an unknown key.
std::string padded(size_t n) {
  std::string head = R"({"v":1,"type":"heartbeat","id":"pc","pad":")";
  std::string tail = "\"}";
  // The padding is n minus the fixed head and tail, so the text is exactly n bytes. n must be at
  // least their sum, or the unsigned subtraction underflows.
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(Decode, Accepted) {
  struct Case {
    const char* name;
    std::string in;
    Message want;
  } cases[] = {
      {"only v and type", R"({"v":1,"type":"ack"})", msg("ack")},
      {"all fields", R"({"v":1,"type":"ack","id":"master","ts":5,"boot":1000,"intervalMs":5000,"missed":3})",
       msg("ack", "master", 5, 1000, 5000, 3)},
      {"whitespace", " \t\r\n{ \"v\" : 1 ,\n\"type\" : \"heartbeat\" } \n",
       msg("heartbeat")},
      {"unknown keys, nested values skipped",
       R"({"x":{"v":2,"type":"ack","a":[1,{"id":"no"}]},"v":1,"y":[[]],"type":"heartbeat","z":null,"w":true,"id":"pc"})",
       msg("heartbeat", "pc")},
      {"keys in any case", R"({"V":1,"TYPE":"heartbeat","Id":"pc","TS":5,"BOOT":1000,"INTERVALMS":7,"MiSsEd":2})",
       msg("heartbeat", "pc", 5, 1000, 7, 2)},
      {"long s folds to s", "{\"v\":1,\"type\":\"ack\",\"t\xc5\xbf\":5}", msg("ack", "", 5)},
      {"escaped key", R"({"\u0076":1,"type":"ack"})", msg("ack")},
      {"later duplicate wins", R"({"v":1,"type":"ack","id":"a","id":"b","ts":1,"ts":2})",
       msg("ack", "b", 2)},
      {"case variants in document order 1", R"({"v":1,"type":"ack","ID":"a","id":"b"})",
       msg("ack", "b")},
      {"case variants in document order 2", R"({"v":1,"type":"ack","id":"a","ID":"b"})",
       msg("ack", "b")},
      {"null leaves zero", R"({"v":1,"type":"ack","id":null,"ts":null,"boot":null})", msg("ack")},
      {"null after a value leaves it", R"({"v":1,"type":"ack","ts":5,"ts":null})",
       msg("ack", "", 5)},
      {"int64 limits", R"({"v":1,"type":"ack","ts":9223372036854775807,"boot":-9223372036854775808})",
       msg("ack", "", INT64_MAX, INT64_MIN)},
      {"negative zero", R"({"v":1,"type":"ack","ts":-0})", msg("ack")},
      {"escapes in texts", R"({"v":1,"type":"ack","id":"a\"\\\/\b\f\n\r\t\u00fc\ud83d\ude00"})",
       msg("ack", "a\"\\/\b\f\n\r\t\u00fc\U0001F600")},
      {"nul escape", R"({"v":1,"type":"ack","id":"a\u0000b"})", msg("ack", std::string("a\0b", 3))},
      {"lone surrogate escapes", R"({"v":1,"type":"ack","id":"\ud800x\udc00\ud800\u0041"})",
       msg("ack", "\uFFFDx\uFFFD\uFFFDA")},
      {"invalid utf-8 in a text", "{\"v\":1,\"type\":\"ack\",\"id\":\"x\xff\xc3y\"}",
       msg("ack", "x\uFFFD\uFFFDy")},
      {"huge number under unknown key", R"({"v":1,"type":"ack","big":1e400,"big2":-12e999})",
       msg("ack")},
      {"tiny number under unknown key", R"({"v":1,"type":"ack","small":1e-400})", msg("ack")},
      {"exactly 2048 bytes", padded(2048), msg("heartbeat", "pc")},
  };
  // Keys match case-insensitively with Unicode folding, so the long s of the "long s" case reads
  // as ts. Among duplicates and case variants, the last in document order wins. A null leaves a
  // field as it was, and numbers under unknown keys are skipped whatever their range.
  for (const auto& c : cases) {
    Result<Message> got = Decode(c.in);
    // The streamed error text is evaluated only when the assertion fails, so it is never read from
    // a successful result.
    ASSERT_THAT(got, IsOk()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Decode, RoundTrip) {
  Message ack = NewAck("master", 1700000000123, 1699990000000);
  ack.IntervalMs = 5000;
  ack.Missed = 3;
  // The heartbeat's id mixes escaped characters, a quote and U+2028 with a negative ts, so every
  // escape Encode writes must decode back to the same bytes.
  for (const Message& m : {ack, NewHeartbeat("Büro <1> & \"2\"\u2028", -1, 0)}) {
    Result<Message> got = Decode(m.Encode());
    ASSERT_THAT(got, IsOk()) << got.error().message();
    EXPECT_EQ(*got, m);
  }
}

TEST(Decode, ProtocolErrors) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"version 2", R"({"v":2,"type":"heartbeat"})", "unsupported protocol version 2"},
      {"negative version", R"({"v":-1,"type":"heartbeat"})", "unsupported protocol version -1"},
      {"no version", R"({"type":"heartbeat"})", "unsupported protocol version 0"},
      {"empty object", "{}", "unsupported protocol version 0"},
      {"json null", "null", "unsupported protocol version 0"},
      {"json null with blanks", " null\n", "unsupported protocol version 0"},
      {"type in capitals", R"({"v":1,"type":"HEARTBEAT"})", R"(unknown message type "HEARTBEAT")"},
      {"no type", R"({"v":1})", R"(unknown message type "")"},
      {"type with spaces", R"({"v":1,"type":" ack"})", R"(unknown message type " ack")"},
      {"type quoted with escapes", R"({"v":1,"type":"a\"b\n"})",
       R"(unknown message type "a\"b\n")"},
  };
  // A missing v reads as 0 and a JSON null as an empty message, so both fail the version check.
  // The type value, unlike keys, is matched case-sensitively and quoted with escapes in the error.
  for (const auto& c : cases) {
    Result<Message> got = Decode(c.in);
    ASSERT_THAT(got, Not(IsOk())) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    // Protocol errors carry no cause, unlike the JSON failures tested below.
    EXPECT_EQ(got.error().cause(), nullptr) << c.name;
  }
}

TEST(Decode, TooLarge) {
  // One byte past the accepted 2048.
  std::string in = padded(2049);
  Result<Message> got = Decode(in);
  ASSERT_THAT(got, Not(IsOk()));
  EXPECT_THAT(got.error(), HasMessage("heartbeat packet too large"));
  EXPECT_THAT(got.error(), ErrorIs(kErrTooLarge));
  // Even when it is not JSON at all: the size is checked first.
  EXPECT_THAT(Decode(std::string(5000, '[')).error(), ErrorIs(kErrTooLarge));
}

TEST(Decode, DecodeErrors) {
  // Integers must be plain JSON numbers within int64, with no fraction or exponent. Text fields
  // take only strings, and the top level must be an object. The grammar is strict: no trailing
  // comma, single quotes, leading zero, NaN, raw control byte, bad escape or comment. Nothing may
  // follow the object.
  const char* cases[] = {
      // Integer fields take whole numbers within int64 only.
      R"({"v":1.0,"type":"ack"})",
      R"({"v":1e0,"type":"ack"})",
      R"({"v":"1","type":"ack"})",
      R"({"v":9223372036854775808,"type":"ack"})",
      R"({"v":1,"type":"ack","ts":-9223372036854775809})",
      R"({"v":1,"type":"ack","ts":18446744073709551616})",
      R"({"v":1,"type":"ack","boot":true})",
      R"({"v":1,"type":"ack","missed":[]})",
      R"({"v":1,"type":"ack","intervalMs":{}})",
      R"({"v":1,"type":"ack","ts":1e400})",
      // Text fields take texts only.
      R"({"v":1,"type":1})",
      R"({"v":1,"type":"ack","id":5})",
      R"({"v":1,"type":"ack","id":false})",
      R"({"v":1,"type":"ack","id":["a"]})",
      // Not an object.
      "[]",
      R"([{"v":1,"type":"ack"}])",
      R"("ack")",
      "1",
      "true",
      // Malformed.
      "",
      "   ",
      "{",
      R"({"v":1,"type":"ack",})",
      R"({'v':1})",
      R"({"v":01,"type":"ack"})",
      R"({"v":1,"type":"ack","x":NaN})",
      "{\"v\":1,\"type\":\"a\x01\"}",
      R"({"v":1,"type":"ack","id":"\x"})",
      R"({"v":1,"type":"ack"/*c*/})",
      // Anything after the object.
      R"({"v":1,"type":"ack"}x)",
      R"({"v":1,"type":"ack"}{})",
      R"({"v":1,"type":"ack"} null)",
      "null null",
      // A byte order mark is not whitespace.
      "\xEF\xBB\xBF{\"v\":1,\"type\":\"ack\"}",
      // A syntax error wins over a value of the wrong kind before it.
      R"({"v":"1","type":"ack",)",
  };
  for (const char* in : cases) {
    Result<Message> got = Decode(in);
    ASSERT_THAT(got, Not(IsOk())) << in;
    const Error& err = got.error();
    ASSERT_NE(err.cause(), nullptr) << in << ": " << err.message();
    // Every such failure wraps its cause: the outer message is the fixed prefix followed by the
    // cause's own text.
    EXPECT_EQ(err.message(), "decode heartbeat: " + err.cause()->message()) << in;
    EXPECT_FALSE(err.cause()->message().empty()) << in;
  }
}

}  // namespace
}  // namespace orvitane::protocol
