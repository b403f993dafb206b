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

namespace {

// The tag and the message after `line`'s prefix, and the line feed.
std::string finishLine(std::string line, std::string_view level, std::string_view msg) {
  line += ConsoleTag(level);
  // A message that already ends in a line feed prints as one line, not followed by an empty one.
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  line.reserve(line.size() + msg.size() + 1);
  AppendNeutralised(line, msg);
  line += '\n';
  return line;
}

// The syslog priority the journal files a line under.
std::string_view journalPriority(std::string_view level) {
  if (level == "error") return "<3>";
  if (level == "warn") return "<4>";
  if (level == "success") return "<5>";
  return "<6>";
}

}  // namespace

std::string ConsoleLine(int64_t unixMillis, std::string_view level, std::string_view msg) {
  return finishLine(FormatLogStamp(unixMillis) + ' ', level, msg);
}

std::string JournalLine(std::string_view level, std::string_view msg) {
  return finishLine(std::string(journalPriority(level)), level, msg);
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
