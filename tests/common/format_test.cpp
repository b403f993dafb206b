/*
 * Checks the text helpers with exact expected strings: FormatSpan's compact duration forms and the
 * Span adapter for fmt, Quote's escaping, local and RFC 3339 timestamps, Error wrapping with kinds
 * and errno codes, and the JSON dump's escaping and key matching. Any change to one of these forms
 * shows up as a mismatch against a literal here.
 */
#include "common/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/error.h"
#include "common/json.h"
#include "common/utf8.h"
#include "support/error_matchers.h"

namespace orvitane {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;

using namespace std::chrono_literals;

TEST(FormatSpan, CompactForms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},           {5s, "5s"},         {60s, "1m0s"},     {90s, "1m30s"},
      {3600s, "1h0m0s"},     {2500ms, "2.5s"},   {500ms, "500ms"},  {1500us, "1.5ms"},
      {15999ms, "15.999s"},  {1h + 1s, "1h0m1s"}, {-5s, "-5s"},     {1500ns, "1.5µs"},
      {800ns, "800ns"},      {180s, "3m0s"},     {100ms, "100ms"},
  };
  // On failure the count in nanoseconds names the case; 1h + 1s keeps the empty minutes as "0m",
  // and parts below a unit become a decimal of the next larger unit, so 1500us is "1.5ms".
  for (const auto& c : cases) EXPECT_EQ(FormatSpan(c.d), c.want) << c.d.count();
  // Span lets fmt::format produce the same form as FormatSpan.
  EXPECT_EQ(fmt::format("Timeout {}", Span(15s)), "Timeout 15s");
}

TEST(Quote, Escapes) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("pc-1"), "\"pc-1\"");
  // Quotes and backslashes get a backslash in front.
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Control characters are written as escapes, so an escape sequence in a name cannot reach the
  // terminal as raw bytes.
  EXPECT_EQ(Quote("\x1b[31m\n"), "\"\\x1b[31m\\n\"");
  EXPECT_EQ(Quote("Grüße"), "\"Grüße\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\u2028"), "\"\\u2028\"");
}

TEST(LocalDate, Forms) {
  // TZ is set to UTC for the whole process, with tzset, so the local forms below do not depend on
  // the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLocalDate(1'793'331'057'000), "30.10.2026 03:30:57");
  EXPECT_EQ(FormatLogStamp(1'793'331'057'000), "2026/10/30 03:30:57");
  // One millisecond after the epoch shows as the epoch second; milliseconds are not shown.
  EXPECT_EQ(FormatLocalDate(1), "01.01.1970 00:00:00");
}

// Before the epoch, across a leap day and at the last millisecond of a year: the calendar
// arithmetic, not only the digits.
TEST(Rfc3339Utc, Forms) {
  struct Case {
    int64_t ms;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951'782'399'999, "2000-02-28T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  // On failure the input milliseconds name the case; -1 shows the arithmetic borrowing across the
  // epoch into the previous year.
  for (const auto& c : cases) EXPECT_EQ(FormatRfc3339Utc(c.ms), c.want) << c.ms;
}

TEST(Error, WrapKeepsCauseAndKind) {
  static constexpr ErrorKind kBoom{"boom"};
  Error e = Error::Wrap("Kontext", Error(kBoom));
  EXPECT_THAT(e, HasMessage("Kontext: boom"));
  EXPECT_THAT(e, ErrorIs(kBoom));
  // Matching goes by the kind, not by the message: a plain text error with the same words is not
  // kBoom.
  EXPECT_FALSE(Error("boom").Is(kBoom));
  // Wrapping an OK Error yields an OK Error, so callers can wrap without checking first.
  EXPECT_THAT(Error::Wrap("x", Error()), IsOk());
  Error sys = Error::Wrap("UDP", Error::FromErrno(EADDRINUSE));
  // The errno code survives the wrapping.
  EXPECT_EQ(sys.code(), std::errc::address_in_use);
  EXPECT_EQ(fmt::format("{}", sys), sys.message());
}

TEST(Json, EscapesAndKeyMatching) {
  Json j = {{"b", "<a&b>\u2028"}, {"a", 1}};
  EXPECT_EQ(DumpJson(j), "{\"b\":\"\\u003ca\\u0026b\\u003e\\u2028\",\"a\":1}");
  // An invalid byte becomes U+FFFD.
  EXPECT_EQ(JsonQuote("x\xffy<"), "\"x\uFFFDy\\u003c\"");
  EXPECT_TRUE(JsonKeyMatches("TYPE", "type"));
  EXPECT_TRUE(JsonKeyMatches("\xe2\x84\xaa" "ey", "key"));
  // Matching covers the whole key, so a longer key does not match.
  EXPECT_FALSE(JsonKeyMatches("types", "type"));
}

}  // namespace
}  // namespace orvitane
