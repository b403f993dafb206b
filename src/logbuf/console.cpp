// The console form of log entries.
#include <cstdio>

#include "common/format.h"
#include "logbuf/buffer.h"

namespace orvitane::logbuf {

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
  AppendNeutralised(line, msg);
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
