/*
 * Decodes and encodes single UTF-8 code points, and on top of them cleans up text and quotes it as
 * a JSON string literal. Callers walk the input with DecodeRune, advancing by the returned length,
 * and tell a broken byte (kRuneError with length 1) apart from an encoded U+FFFD actually present
 * in the text (length 3).
 */
#include "common/utf8.h"

namespace orvitane {

// s[i] must exist. Example: E2 82 AC gives r = 2, then 0x82, then 0x20AC, with length 3.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t r;
  char32_t min;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF only values above
  // U+10FFFF, so they fail at once, as do stray continuation bytes 80 to BF.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, r = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, r = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut off by the end of s also fails with length 1, so the caller resumes at the next
  // byte.
  if (i + len > s.size()) return {kRuneError, 1};
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3f);
  }
  // min rejects overlong longer forms: E0 80 80 would decode to 0, which is below 0x800.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {kRuneError, 1};
  return {r, len};
}

// r must not exceed U+10FFFF; each branch emits the 1 to 4 bytes of its range.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    if (r == kRuneError && len == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string JsonQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (r < 0x20) {
          out += "\\u00";
          out += kHex[r >> 4];
          out += kHex[r & 15];
        } else if (r == kRuneError && len == 1) {
          AppendRune(out, kRuneError);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace orvitane
