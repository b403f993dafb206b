/*
 * Converts between UTF-8 and UTF-16, writing U+FFFD for whatever cannot be decoded, on top of
 * DecodeRune and AppendRune.
 */
#include "common/utf16.h"

#include "common/utf8.h"

namespace orvitane {

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    i += len;
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives high 0xD800 + 0x3D = 0xD83D and low
    // 0xDC00 + 0x200 = 0xDE00.
    if (r >= 0x10000) {
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kRuneError;
    }
    AppendRune(out, c);
  }
  return out;
}

}  // namespace orvitane
