/*
 * Splits a request target's query into a map from name to value with form-style decoding, where
 * '+' is a space and %XX is one byte. It also parses bounded decimal integers. A bad percent
 * escape fails the whole query, and a repeated name keeps its last value.
 */
#include "server/internal/query.h"

#include <charconv>

namespace orvitane::server {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both hex digits must be present and valid, e.g. "%4" at the end or "%zz" fails. "%41"
      // yields 0x41.
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Result<std::map<std::string, std::string>> ParseQuery(std::string_view target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  // A fragment never reaches a server, but a hand-made request may carry one.
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or a trailing '&', are skipped. A name without '=' gets an
    // empty value.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> name = unescape(pair.substr(0, eq));
    std::optional<std::string> value =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return Error("ungültige Prozent-Kodierung in der Anfrage");
    out[*name] = *value;
  }
  return out;
}

std::optional<int64_t> ParseBoundedInt(std::string_view text, int64_t min, int64_t max) {
  if (text.empty()) return std::nullopt;
  if (text[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters such as "12x" are refused, as is text outside the range of int64_t.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v < min || v > max) return std::nullopt;
  return v;
}

}  // namespace orvitane::server
