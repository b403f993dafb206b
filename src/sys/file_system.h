// The few file-system calls the configuration store, the password key and atomic file
// writes need, behind one interface so that tests can inject faults (a full disk, a refused
// fsync or rename) and another platform can sit beside the POSIX one.
// DefaultFileSystem() is stateless and safe from any thread; test doubles say their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"

namespace orvitane::sys {

// A path that names a pipe, a device, a folder or anything else but a regular file: reading
// one may block for ever (a FIFO without writer) or never end (/dev/zero).
inline constexpr ErrorKind kErrNotRegularFile{"keine reguläre Datei"};

// One entry of a folder, as ListDir gives it.
struct DirEntry {
  std::string name;
  bool regular = false;  // a regular file itself, not a link to one
  WallTime modified;     // last change of the content
};

// An open file being written. Close may be called more than once; later calls do nothing.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Error Write(std::string_view data) = 0;
  virtual Error Chmod(unsigned mode) = 0;
  virtual Error Sync() = 0;
  virtual Error Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates path exclusively (fails with EEXIST when it exists) for writing.
  virtual Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                                unsigned mode) = 0;
  // Opens path for appending, creating it with these permission bits when missing; an
  // existing path that is not a regular file gives kErrNotRegularFile. Each
  // Write goes to the end of the file in one system call where the system allows it, so a
  // line written at once is never interleaved with another writer's.
  virtual Result<std::unique_ptr<WritableFile>> OpenAppend(const std::string& path,
                                                           unsigned mode) = 0;
  // The whole content of a regular file of at most maxBytes bytes. The file is opened without
  // waiting and checked on the open handle, so a pipe or device never blocks the caller:
  // anything but a regular file gives kErrNotRegularFile, a longer file an error whose code()
  // is std::errc::file_too_large. A missing file gives std::errc::no_such_file_or_directory.
  virtual Result<std::string> ReadFile(const std::string& path, size_t maxBytes) = 0;
  // Renames from over to, replacing an existing file in one step.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // Gives from the second name to, failing with EEXIST when to exists (never replaces).
  virtual Error Link(const std::string& from, const std::string& to) = 0;
  virtual Error Remove(const std::string& path) = 0;
  // The entries of a folder (without "." and ".."), in no particular order. A missing folder
  // gives std::errc::no_such_file_or_directory.
  virtual Result<std::vector<DirEntry>> ListDir(const std::string& dir) = 0;
  // Flushes a folder's entries (a rename inside it) to stable storage.
  virtual Error SyncDir(const std::string& dir) = 0;
  // Creates dir and every missing parent with these permission bits; existing folders
  // are fine.
  virtual Error MakeDirs(const std::string& dir, unsigned mode) = 0;
};

// The real file system of this platform.
FileSystem* DefaultFileSystem();

// An error for a failed system call on a path, in the form "op path: reason", keeping the
// system error code.
Error PathError(std::string_view op, std::string_view path, int err);
// "op path: keine reguläre Datei", of kind kErrNotRegularFile.
Error NotRegularFileError(std::string_view op, std::string_view path);
// "read path: Datei ist größer als <maxBytes>", with the code std::errc::file_too_large.
Error FileTooLargeError(std::string_view path, size_t maxBytes);
// A byte count for messages: "64 KiB", "1 MiB", else "<n> Bytes".
std::string ByteSize(size_t bytes);

}  // namespace orvitane::sys
