// The console form of log entries.
#include <cstdio>

#include "common/format.h"
#include "common/utf8.h"
#include "logbuf/buffer.h"

namespace orvitane::logbuf {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned b) {
  out += "\\x";
  out += kHex[(b >> 4) & 15];
  out += kHex[b & 15];
}

// Appends msg with every character that a terminal would act on made visible: C0 controls,
// DEL, C1 controls (U+0080..U+009F) and bytes that are not UTF-8 (a lone 0x9b is CSI on
// 8-bit terminals). Everything else is copied unchanged.
void appendNeutralised(std::string& out, std::string_view msg) {
  size_t i = 0;
  while (i < msg.size()) {
    auto b = static_cast<unsigned char>(msg[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f) {
        appendHexByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    auto [r, len] = DecodeRune(msg, i);
    if (r == kRuneError && len == 1) {
      appendHexByte(out, b);
    } else if (r >= 0x80 && r <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out.append(msg.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string_view ConsoleTag(std::string_view level) {
  if (level == "warn") return "WARN  ";
  if (level == "error") return "ERROR ";
  if (level == "success") return "OK    ";
  return "INFO  ";
}

std::string ConsoleLine(int64_t unixMillis, std::string_view level, std::string_view msg) {
  std::string line = FormatLogStamp(unixMillis);
  line += ' ';
  line += ConsoleTag(level);
  // A message that already ends in a line feed prints as one line, not followed by an empty one.
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  line.reserve(line.size() + msg.size() + 1);
  appendNeutralised(line, msg);
  line += '\n';
  return line;
}

ConsoleWriter StdoutWriter() {
  return [](std::string_view line) {
    // One fwrite per line keeps lines whole (the stream locks itself per call); the flush
    // makes each line visible at once also when stdout is a pipe. Stream errors are dropped.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
}

}  // namespace orvitane::logbuf
