// The POSIX file system behind FileSystem.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sys/file_system.h"

namespace orvitane::sys {

namespace {

class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { (void)Close(); }

  Error Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  Error Chmod(unsigned mode) override {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return PathError("chmod", path_, errno);
    return Error();
  }

  Error Sync() override {
    if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
    return Error();
  }

  Error Close() override {
    if (fd_ < 0) return Error();
    int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after close even when it reports an error; never retry.
    if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
    return Error();
  }

 private:
  int fd_;
  std::string path_;
};

// Closes a descriptor on every way out of a read.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() { ::close(fd_); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

 private:
  int fd_;
};

WallTime modifiedAt(const struct stat& st) {
  return WallTime{} + std::chrono::duration_cast<WallClock::duration>(
                          std::chrono::seconds(st.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                        unsigned mode) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return PathError("open", path, errno);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> OpenAppend(const std::string& path,
                                                   unsigned mode) override {
    // O_NONBLOCK: a FIFO in the file's place would otherwise hold open() until a reader
    // comes; without one it fails with ENXIO, which only non-regular files give.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == ENXIO) return NotRegularFileError("open", path);
      return PathError("open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return PathError("stat", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return NotRegularFileError("open", path);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(fd, path));
  }

  Result<std::string> ReadFile(const std::string& path, size_t maxBytes) override {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. The type is checked on
    // the open descriptor, so the path cannot be swapped between the check and the read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return PathError("open", path, errno);
    FdGuard guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return NotRegularFileError("open", path);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return FileTooLargeError(path, maxBytes);
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    // The file may grow while it is read; one byte beyond the bound tells.
    for (;;) {
      size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
      ssize_t n = ::read(fd, buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("read", path, errno);
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > maxBytes) return FileTooLargeError(path, maxBytes);
    }
    return out;
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      return Error(fmt::format("rename {} {}: {}", from, to, std::generic_category().message(err)),
                   std::error_code(err, std::generic_category()));
    }
    return Error();
  }

  Error Link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      return Error(fmt::format("link {} {}: {}", from, to, std::generic_category().message(err)),
                   std::error_code(err, std::generic_category()));
    }
    return Error();
  }

  Error Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PathError("remove", path, errno);
    return Error();
  }

  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return PathError("open", dir, errno);
    std::vector<DirEntry> out;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        int err = errno;
        ::closedir(d);
        if (err != 0) return PathError("read", dir, err);
        return out;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // Not followed: a link is never taken for the file it points to. An entry removed
      // meanwhile is left out.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back(DirEntry{std::string(name), S_ISREG(st.st_mode), modifiedAt(st)});
    }
  }

  Error SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PathError("open", dir, errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; there is nothing more to do then.
    if (rc != 0 && err != EINVAL && err != ENOTSUP) return PathError("sync", dir, err);
    return Error();
  }

  Error MakeDirs(const std::string& dir, unsigned mode) override {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Error();
      return PathError("mkdir", dir, ENOTDIR);
    }
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      RETURN_IF_ERROR(MakeDirs(dir.substr(0, slash), mode));
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
      int err = errno;
      // Someone else may have created it meanwhile.
      if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
      return PathError("mkdir", dir, err);
    }
    return Error();
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static PosixFileSystem fs;
  return &fs;
}

}  // namespace orvitane::sys
