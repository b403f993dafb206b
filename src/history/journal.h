// The history file: history.jsonl in the program's data folder, one JSON line per event,
// appended by a writer thread of its own so that no engine ever waits for the disk.
//
// Crash safety: every line goes to the end of the file in one write, so after a kill at any
// point the file holds whole lines and at most one torn last line. At the next start the torn
// line (or any other line that does not read) is skipped with one "warn" line and the file is
// rewritten without it, so that later appends never glue onto a fragment.
// Size: at 4 MiB the file is renamed to history.1.jsonl (replacing the older one) and a new
// one begun, so at most two files exist. Reading at start is bounded: a line longer than
// 64 KiB (ours are a few hundred bytes) is skipped like any unreadable line, and a file larger
// than 16 MiB (four times the rotation size, room for a few failed rotations) is not read at
// all; it is logged and rotated away by the first append, so the next start reads again.
// A path that is not a regular file (a pipe, a device) is never waited on or read: it is
// logged once and the history is then kept in memory only.
// Failures: a line that cannot be written is lost; the first failure of a run is logged as
// "error", the next success as "info". A writer that cannot keep up drops lines rather than
// letting the queue grow without bound.
//
// Thread-safety: Append and Flush may be called from any thread; Append holds a leaf lock
// only to queue the line.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "history/event.h"
#include "sys/file_system.h"

namespace orvitane::history {

inline constexpr std::string_view kFileName = "history.jsonl";
inline constexpr std::string_view kOldFileName = "history.1.jsonl";
inline constexpr size_t kRotateBytes = 4 << 20;
inline constexpr size_t kMaxLineBytes = 64 << 10;
inline constexpr size_t kMaxFileBytes = 16 << 20;
// The temporary file of a repair, in the folder of the history files.
inline constexpr std::string_view kTempPattern = "history-*.tmp";

struct JournalOptions {
  std::string dir;                   // the folder of the two files; created when missing
  sys::FileSystem* fs = nullptr;     // unset: the real file system
  LogFunc logf;                      // unset: lines are dropped
  size_t rotateBytes = kRotateBytes;
  size_t maxFileBytes = kMaxFileBytes;  // a larger file is not read at start
  size_t maxQueued = 10000;          // lines waiting for the disk before new ones are dropped
};

// What a file held: the entries that read, oldest first, and what was skipped.
struct FileContent {
  std::vector<Event> events;
  size_t skipped = 0;        // lines that do not read (or exceed kMaxLineBytes), a torn last line included
  bool tornTail = false;     // the last line is cut off (no line feed and not whole)
  bool needsRewrite = false; // skipped lines, or a whole last line without its line feed
};
FileContent ParseFile(std::string_view text);

class Journal {
 public:
  // Reads history.1.jsonl and history.jsonl into *loaded (oldest first), repairs them when
  // needed and starts the writer. A folder that cannot be created or a file that cannot be
  // read is logged; the journal then still accepts lines and tries to write them.
  static std::unique_ptr<Journal> Open(JournalOptions opts, std::vector<Event>* loaded);
  // Writes what is queued, then ends the writer.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Queues the line of ev; never waits for the disk.
  void Append(const Event& ev) EXCLUDES(mu_);
  // Waits until every line queued so far is written or given up.
  void Flush() EXCLUDES(mu_);

  std::string Path() const { return path_; }

 private:
  explicit Journal(JournalOptions opts);
  void load(std::vector<Event>* loaded);
  void writerLoop() EXCLUDES(mu_);
  void writeLine(const std::string& line);
  bool openFile();
  void rotate();
  void log(Level level, std::string msg) const {
    if (opts_.logf) opts_.logf(level, std::move(msg));
  }

  const JournalOptions opts_;
  const std::string path_;
  const std::string oldPath_;

  // Owned by the writer thread (and by Open before it starts).
  std::unique_ptr<sys::WritableFile> file_;
  size_t size_ = 0;
  bool failing_ = false;      // the last write failed; the next success is logged
  bool needNewline_ = false;  // a failed write may have left a fragment to end first
  bool disabled_ = false;     // the file is no regular file; nothing is written

  Mutex mu_;
  CondVar cv_;
  std::deque<std::string> queue_ GUARDED_BY(mu_);
  uint64_t queued_ GUARDED_BY(mu_) = 0;   // lines ever queued
  uint64_t done_ GUARDED_BY(mu_) = 0;     // lines written or given up
  bool dropping_ GUARDED_BY(mu_) = false;  // the queue was full; logged once per run
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread writer_;
};

}  // namespace orvitane::history
