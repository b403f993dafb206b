// The program's in-memory log: a bounded list of entries, oldest first, each also printed as
// one console line. Every Buffer operation is safe from any thread; the buffer's lock is held
// only for the list work, never while formatting or writing the console line.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/thread_annotations.h"

namespace orvitane::logbuf {

// One log entry. Its JSON form is {"timeMs":..,"level":..,"msg":..} in this order.
struct Entry {
  int64_t TimeMs = 0;  // Unix epoch milliseconds of the addition
  std::string Level;   // exactly as the caller gave it ("info", "warn", "error", "success", ...)
  std::string Msg;     // unchanged, any characters

  void WriteJson(JsonWriter& w) const;
  Json ToJson() const { return WrittenJson(*this); }
};

// A JSON array of the entries; an empty list gives [] (never null).
void WriteJson(JsonWriter& w, const std::vector<Entry>& entries);
Json ToJson(const std::vector<Entry>& entries);

// Receives one finished console line, line feed included. It must write whole lines
// atomically when called from several threads at once; errors are its own to drop.
using ConsoleWriter = std::function<void(std::string_view line)>;

// Writes to the process's standard output, one write per line.
ConsoleWriter StdoutWriter();

// The six-character console tag of a level: "INFO  ", "WARN  ", "ERROR ", "OK    ";
// any other text (the comparison is exact) gives "INFO  ".
std::string_view ConsoleTag(std::string_view level);

// The console line of an entry: "yyyy/mm/dd hh:mm:ss " (local time), the tag, the message
// and one line feed (none added when the message ends with one). Control characters of the
// message (C0 except that final line feed, DEL, C1, and invalid UTF-8 bytes) are shown as
// visible escapes (\x1b, \u009b), so text from the network can never drive the terminal.
std::string ConsoleLine(int64_t unixMillis, std::string_view level, std::string_view msg);

// The line of an entry for the systemd journal, which stamps the time itself: a priority
// prefix ("<3>" error, "<4>" warn, "<5>" success, "<6>" info and any other text), the tag, the
// message as in ConsoleLine, and one line feed.
std::string JournalLine(std::string_view level, std::string_view msg);

// How the console lines of a buffer look: dated for a terminal, or for the journal.
enum class LineStyle { kConsole, kJournal };

class Buffer {
 public:
  static constexpr size_t kDefaultMax = 500;

  // An empty buffer keeping at most `max` entries; console lines in `style` go to `out`
  // (standard output when empty).
  explicit Buffer(size_t max = kDefaultMax, ConsoleWriter out = {},
                  LineStyle style = LineStyle::kConsole);

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Adds one entry stamped with the current time and prints its console line. Never fails.
  void Add(Level level, std::string msg);
  // The same with a level given as text; an unknown text is kept but printed as "INFO  ".
  void Add(std::string_view level, std::string msg);

  // Formats the message with fmt (use the wrappers of common/format.h for spans and quoted
  // text; an Error prints its message), then does what Add does.
  template <typename... Args>
  void Addf(Level level, fmt::format_string<Args...> format, Args&&... args) {
    Add(level, fmt::format(format, std::forward<Args>(args)...));
  }

  // A copy of all kept entries, oldest first.
  std::vector<Entry> Entries() const;

  // Removes all entries; prints and records nothing.
  void Clear();

  // The log function handed to engines and the alert manager; it forwards to Add.
  // The buffer must outlive every copy of it.
  LogFunc Sink();

  size_t Max() const { return max_; }

 private:
  const size_t max_;
  const ConsoleWriter out_;
  const LineStyle style_;
  mutable Mutex mu_;
  std::deque<Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace orvitane::logbuf
