/*
 * Renders spans, quoted and neutralised text, and dates for messages. FormatSpan picks a unit by
 * magnitude and uses appendFraction to print exact decimals without trailing zeros. Quote and
 * AppendNeutralised step through the text with DecodeRune and escape what isPrintable or the
 * control ranges reject. The date functions use localtime_r and strftime, or the civil calendar of
 * <chrono> for UTC.
 */
#include "common/format.h"

#include <chrono>
#include <ctime>

#include "common/utf8.h"

namespace orvitane {

namespace {

// Appends v / 10^prec with the fraction's trailing zeros dropped.
void appendFraction(std::string& out, uint64_t v, int prec) {
  // prec is at most 9 in every call here, so pow fits in 64 bits. For example, v=1500 and prec=3
  // give "1", then the fraction 500 becomes "5", so the output is "1.5".
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  out += std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac == 0) return;
  std::string digits = std::to_string(frac);
  // Left-pads the fraction to prec digits, so 1005 with prec 3 gives "005", which prints as
  // "1.005".
  digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

std::string localTime(int64_t unixMillis, const char* pattern) {
  std::time_t secs = static_cast<std::time_t>(unixMillis / 1000);
  // Division truncates towards zero, so -1500 ms gives -1; the decrement makes it -2, the second
  // that holds the instant.
  if (unixMillis < 0 && unixMillis % 1000 != 0) --secs;  // round towards the past
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r <= 0x9f) return false;
  // Code points rejected here are escaped by Quote instead of copied.
  if (r == 0xad || r == 0xfeff) return false;
  if ((r >= 0x200b && r <= 0x200f) || (r >= 0x2028 && r <= 0x202e) ||
      (r >= 0x2060 && r <= 0x206f) || (r >= 0xfff9 && r <= 0xfffb)) {
    return false;
  }
  if (r >= 0xe000 && r <= 0xf8ff) return false;  // private use
  return true;
}

void appendHexByte(std::string& out, unsigned b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(b >> 4) & 15];
  out += kHex[b & 15];
}

}  // namespace

std::string FormatSpan(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // Negating in unsigned arithmetic also covers the most negative count, whose magnitude has no
  // int64 form.
  uint64_t u = static_cast<uint64_t>(n);
  if (n < 0) {
    out += '-';
    u = 0 - u;
  }
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u < 1000) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      appendFraction(out, u, 3);
      out += "µs";
    } else {
      appendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }
  // For example, 90.5s gives secs 90 and nanos 500000000, so no hours, 1 minute and 30 seconds,
  // printed as "1m30.5s".
  uint64_t secs = u / kSecond;
  uint64_t nanos = u % kSecond;
  uint64_t hours = secs / 3600;
  uint64_t mins = (secs / 60) % 60;
  secs %= 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes are always printed when there are hours, so one hour prints as "1h0m0s".
  if (hours > 0 || mins > 0) out += std::to_string(mins) + "m";
  appendFraction(out, secs * kSecond + nanos, 9);
  out += 's';
  return out;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, len] = DecodeRune(s, i);
    // DecodeRune reports an invalid byte as kRuneError with length 1; a real U+FFFD in the text is
    // longer and is copied unchanged.
    if (r == kRuneError && len == 1) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          out += "\\x";
          out += kHex[r >> 4];
          out += kHex[r & 15];
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

void AppendNeutralised(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII needs no decoding; only C0 controls and DEL are changed.
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f) {
        appendHexByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    auto [r, len] = DecodeRune(s, i);
    // Only the one invalid byte is shown in hex, and the scan resumes after it, so valid text that
    // follows keeps its form.
    if (r == kRuneError && len == 1) {
      appendHexByte(out, b);
    } else if (r >= 0x80 && r <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
}

std::string Neutralised(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendNeutralised(out, s);
  return out;
}

std::string FormatLocalDate(int64_t unixMillis) { return localTime(unixMillis, "%d.%m.%Y %H:%M:%S"); }

std::string FormatLogStamp(int64_t unixMillis) { return localTime(unixMillis, "%Y/%m/%d %H:%M:%S"); }

std::string FormatRfc3339Utc(int64_t unixMillis) {
  // The civil calendar of <chrono>: no time zone database and no gmtime_r needed.
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(unixMillis)};
  // Using floor rather than truncation keeps instants before the epoch on the previous day.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count());
}

}  // namespace orvitane
