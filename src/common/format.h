// The display forms every message uses: compact spans, quoted text and local dates.
// Pure functions; safe from any thread.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvitane {

// The compact span form: 5s, 1m0s, 1m30s, 1h0m0s, 2.5s, 500ms, 1.5ms, 0s
// (below a millisecond: 1.5µs, 800ns; negative spans get a leading minus).
std::string FormatSpan(std::chrono::nanoseconds d);

// Text in double quotes with backslash escapes for quotes, backslashes, control and other
// non-printable characters and invalid UTF-8 (the %q of the message texts).
std::string Quote(std::string_view s);

// Appends s with every character that a terminal or a mail would act on made visible: C0
// controls (line ends, NUL and tab included) and DEL as \x1b, C1 controls (U+0080..U+009F)
// as \u009b, and bytes that are not UTF-8 as \xff (a lone 0x9b is CSI on 8-bit terminals).
// Everything else is copied unchanged. For text from the network on the console and in mails.
void AppendNeutralised(std::string& out, std::string_view s);
std::string Neutralised(std::string_view s);

// Local time of a Unix epoch millisecond instant as "dd.mm.yyyy hh:mm:ss".
std::string FormatLocalDate(int64_t unixMillis);
// Local time as "yyyy/mm/dd hh:mm:ss", the stamp of console log lines.
std::string FormatLogStamp(int64_t unixMillis);
// UTC in the RFC 3339 form with milliseconds, "2023-11-14T22:13:20.000Z", for machines.
std::string FormatRfc3339Utc(int64_t unixMillis);

// Wrappers that pick the display form inside fmt::format:
//   fmt::format("Timeout {}", Span(timeout)), fmt::format("Slave {}", Quoted(entry)).
struct Span {
  template <typename Rep, typename Period>
  explicit Span(std::chrono::duration<Rep, Period> d)
      : value(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  std::chrono::nanoseconds value;
};
struct Quoted {
  explicit Quoted(std::string_view s) : value(s) {}
  std::string_view value;
};

}  // namespace orvitane

template <>
struct fmt::formatter<orvitane::Span> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const orvitane::Span& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(orvitane::FormatSpan(s.value), ctx);
  }
};
template <>
struct fmt::formatter<orvitane::Quoted> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const orvitane::Quoted& q, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(orvitane::Quote(q.value), ctx);
  }
};
