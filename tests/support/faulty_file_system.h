// File helpers for the tests of the file-system users: reading and writing files, and a
// file system that fails on demand. Used from one test thread.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "sys/file_system.h"

namespace orvitane::testsupport {

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
// Names in dir (without . and ..), sorted.
std::vector<std::string> ListDir(const std::string& dir);
// Permission bits of path.
unsigned Mode(const std::string& path);

// The real file system with one operation made to fail with an errno value.
class FaultyFileSystem final : public sys::FileSystem {
 public:
  enum class Op { kNone, kCreate, kChmod, kWrite, kSync, kClose, kRename, kSyncDir, kRead, kAppend };
  void FailOn(Op op, int err) {
    op_ = op;
    err_ = err;
  }
  // Write accepts this many bytes, then fails with ENOSPC (a full disk).
  void FullAfter(size_t bytes) {
    op_ = Op::kWrite;
    err_ = ENOSPC;
    writeBudget_ = bytes;
  }
  std::vector<std::string> removed;  // paths given to Remove

  Result<std::unique_ptr<sys::WritableFile>> CreateExclusive(const std::string& path,
                                                        unsigned mode) override;
  Result<std::unique_ptr<sys::WritableFile>> OpenAppend(const std::string& path,
                                                        unsigned mode) override;
  Result<std::string> ReadFile(const std::string& path, size_t maxBytes) override;
  Error Rename(const std::string& from, const std::string& to) override;
  Error Link(const std::string& from, const std::string& to) override;
  Error Remove(const std::string& path) override;
  Result<std::vector<sys::DirEntry>> ListDir(const std::string& dir) override;
  Error SyncDir(const std::string& dir) override;
  Error MakeDirs(const std::string& dir, unsigned mode) override;

 private:
  friend class FaultyFile;
  bool fails(Op op) const { return op_ == op; }
  Op op_ = Op::kNone;
  int err_ = 0;
  size_t writeBudget_ = 0;
};

}  // namespace orvitane::testsupport
