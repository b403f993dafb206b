// AtomicFile: writes a file so that a crash or a full disk never leaves a half-written
// target behind. Data goes to an exclusive temporary file in the target's folder; Commit
// flushes it, closes it, renames it over the target and flushes the folder. Every way out
// without a successful Commit (an error, Abort, destruction) removes the temporary file.
// Usable for small files written at once and for large streamed ones (Write any number of
// times; the caller enforces its own size limit and calls Abort when it gives up).
// One object is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sys/file_system.h"

namespace orvitane::sys {

class AtomicFile {
 public:
  // Creates the temporary file in dir, named by pattern with its last '*' replaced by a
  // random decimal number (e.g. "config-*.json"), exclusively, with permission bits mode.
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

}  // namespace orvitane::sys
