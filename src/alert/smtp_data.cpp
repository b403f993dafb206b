#include "alert/internal/smtp_data.h"

namespace orvitane::alert {

namespace {

// RFC 5321 allows 1000 bytes with the CR LF.
constexpr size_t kMaxLine = 998;

// The bytes of the UTF-8 character that b begins, as its first byte tells: 1 for ASCII and
// for a byte that cannot begin one, so a line is broken between characters.
size_t charLength(unsigned char b) {
  if ((b & 0xC0) == 0x80) return 1;  // a continuation byte: its character has begun
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

}  // namespace

void DataEncoder::endLine(std::string& out) {
  out += "\r\n";
  column_ = 0;
}

std::string DataEncoder::Encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 4);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool pairEnd = afterCR_ && c == '\n';
    afterCR_ = c == '\r';
    if (pairEnd) continue;  // its CR already ended the line
    if (c == '\r' || c == '\n') {
      endLine(out);
      continue;
    }
    if (c == '\0') continue;
    if (column_ + charLength(b) > kMaxLine) endLine(out);
    // A dot at the start of a line is doubled so that it cannot end the message.
    if (column_ == 0 && c == '.') {
      out += '.';
      ++column_;
    }
    out += c;
    ++column_;
  }
  return out;
}

std::string_view DataEncoder::End() const { return column_ == 0 ? ".\r\n" : "\r\n.\r\n"; }

}  // namespace orvitane::alert
