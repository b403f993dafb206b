// AtomicFile: writes a file so that a crash or a full disk never leaves a half-written
// target behind. Data goes to an exclusive temporary file in the target's folder; Commit
// flushes it, closes it, renames it over the target and flushes the folder. Every way out
// without a successful Commit (an error, Abort, destruction) removes the temporary file.
// Usable for small files written at once and for large streamed ones (Write any number of
// times; the caller enforces its own size limit and calls Abort when it gives up).
// One object is used by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "sys/file_system.h"

namespace orvitane::sys {

class AtomicFile {
 public:
  // Creates the temporary file in dir, named by pattern with its last '*' replaced by a
  // random decimal number of ten digits (e.g. "config-*.json" gives config-0123456789.json),
  // exclusively, with permission bits mode.
  // Fails only when the file cannot be created (the error of the system, unwrapped).
  static Result<AtomicFile> Create(const std::string& dir, std::string_view pattern,
                                   unsigned mode, FileSystem* fs = DefaultFileSystem());

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Aborts unless committed.
  ~AtomicFile();

  // Full path of the temporary file.
  const std::string& TempPath() const noexcept { return temp_; }

  // Appends data. After a failure the file is aborted and every later call fails.
  Error Write(std::string_view data);

  // Flushes, closes and renames the temporary file to target (replacing it), then flushes
  // the folder. The failing step's error comes back unwrapped (FailedStep() tells which
  // step it was). With replace = false an existing target is never replaced (the error's
  // code is EEXIST). On any failure the temporary file is removed.
  // Once the new name is in place the file is saved: a failed flush of the folder after it
  // does not fail the commit but is kept in DirSyncWarning() for the caller to log.
  enum class Step { kNone, kWrite, kSync, kClose, kRename };
  Error Commit(const std::string& target, bool replace = true);
  // The step that made the last Write or Commit fail (kNone after success).
  Step FailedStep() const noexcept { return failed_; }
  // The folder flush's failure after a successful Commit; ok otherwise.
  const Error& DirSyncWarning() const noexcept { return dirSyncWarning_; }

  // Closes and removes the temporary file; idempotent, also after Commit (then a no-op).
  void Abort() noexcept;

 private:
  AtomicFile(FileSystem* fs, std::string temp, std::unique_ptr<WritableFile> file);

  FileSystem* fs_ = nullptr;
  std::string temp_;
  std::unique_ptr<WritableFile> file_;
  bool done_ = false;  // committed or aborted
  Step failed_ = Step::kNone;
  Error dirSyncWarning_;
};

// True when name is one that AtomicFile::Create makes from pattern.
bool IsTempName(std::string_view name, std::string_view pattern);

// Where a kill during a save may have left temporary files: a folder and the pattern they
// were made with there.
struct TempLocation {
  std::string dir;
  std::string_view pattern;
};

// A temporary file unchanged for longer than this belongs to no save in progress: a save
// writes its few bytes at once, and an upload keeps changing its file while it runs.
inline constexpr auto kStaleTempAge = std::chrono::minutes(1);

// Removes the regular files at these locations whose names the pattern makes and that were
// last changed more than kStaleTempAge before now; returns how many were removed. A folder
// that cannot be listed and a file that cannot be removed are passed over.
int RemoveStaleTemps(const std::vector<TempLocation>& locations, WallTime now,
                     FileSystem* fs = DefaultFileSystem());

}  // namespace orvitane::sys
