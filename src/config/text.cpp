/*
 * Trims Unicode white space from both ends of UTF-8 text and picks a host name, falling back to a
 * fixed one.
 */
#include "config/text.h"

#include "common/utf8.h"

namespace orvitane::config {

namespace {

// Covers the ASCII white space, U+0085, U+00A0, U+1680, U+2000 to U+200A, the line and paragraph
// separators, U+202F, U+205F and U+3000.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [r, n] = DecodeRune(s, start);
    if (!isSpace(r)) break;
    start += n;
  }
  // Walk forward so that multi-byte spaces at the end are found without decoding backwards.
  size_t end = start;
  // end always marks the byte just past the last non-space rune. For "  ab  ", start is 2 and end
  // is 4, giving "ab"; all-space text gives an empty view.
  for (size_t i = start; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    i += n;
    if (!isSpace(r)) end = i;
  }
  return s.substr(start, end - start);
}

std::string HostnameFrom(const Result<std::string>& queried) {
  // A failed query or an empty name both give "slave-1".
  if (!queried.ok() || queried.value().empty()) return "slave-1";
  return queried.value();
}

}  // namespace orvitane::config
