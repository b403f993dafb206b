// The Windows file system behind FileSystem: the wide-character API with UTF-8 paths, so
// that a user or folder name with umlauts works. Permission bits do not exist here; the
// files inherit the access rules of the user's own folder.
#include "sys/win32.h"
#include "sys/file_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvitane::sys {

namespace {

class WindowsFile final : public WritableFile {
 public:
  WindowsFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsFile() override { (void)Close(); }

  Error Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(h_, data.data(), chunk, &put, nullptr)) {
        return WindowsPathError("write", path_, ::GetLastError());
      }
      data.remove_prefix(put);
    }
    return Error();
  }

  Error Chmod(unsigned) override { return Error(); }

  Error Sync() override {
    if (!::FlushFileBuffers(h_)) return WindowsPathError("sync", path_, ::GetLastError());
    return Error();
  }

  Error Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Error();
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return WindowsPathError("close", path_, ::GetLastError());
    return Error();
  }

 private:
  HANDLE h_;
  std::string path_;
};

bool isDir(const std::wstring& path) {
  DWORD attr = ::GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file on a disk, not a pipe, a console or another device: GetFileType alone says disk
// also for a folder opened with backup semantics, so the attributes are asked too.
bool isRegularFile(HANDLE h, uint64_t* size) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if (size != nullptr) *size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return true;
}

// FILETIME counts 100 ns steps since 1601-01-01; the wall clock counts from 1970.
WallTime wallTime(const FILETIME& ft) {
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  int64_t ticks = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
  return WallTime{} + std::chrono::duration_cast<WallClock::duration>(
                          std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(
                              ticks - kUnixEpochTicks));
}

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path, unsigned) override {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WindowsPathError("open", path, ::GetLastError());
    return std::unique_ptr<WritableFile>(std::make_unique<WindowsFile>(h, path));
  }

  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file in one
  // step, as O_APPEND does. Shared for renames, so that the file can be rotated while open.
  Result<std::unique_ptr<WritableFile>> OpenAppend(const std::string& path, unsigned) override {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WindowsPathError("open", path, ::GetLastError());
    if (!isRegularFile(h, nullptr)) {
      ::CloseHandle(h);
      return NotRegularFileError("open", path);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<WindowsFile>(h, path));
  }

  // A pipe or device never blocks the open itself; its type is checked on the open handle
  // before the first read, which could.
  Result<std::string> ReadFile(const std::string& path, size_t maxBytes) override {
    std::wstring w = Wide(path);
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      // A folder is refused at the open itself; it is no regular file like any other.
      if (err == ERROR_ACCESS_DENIED && isDir(w)) return NotRegularFileError("open", path);
      return WindowsPathError("open", path, err);
    }
    uint64_t size = 0;
    if (!isRegularFile(h, &size)) {
      ::CloseHandle(h);
      return NotRegularFileError("open", path);
    }
    if (size > maxBytes) {
      ::CloseHandle(h);
      return FileTooLargeError(path, maxBytes);
    }
    std::string out;
    out.reserve(static_cast<size_t>(size));
    char buf[16384];
    // The file may grow while it is read; one byte beyond the bound tells.
    for (;;) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(sizeof buf, maxBytes + 1 - out.size()));
      DWORD got = 0;
      if (!::ReadFile(h, buf, want, &got, nullptr)) {
        DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return WindowsPathError("read", path, err);
      }
      if (got == 0) break;
      out.append(buf, got);
      if (out.size() > maxBytes) {
        ::CloseHandle(h);
        return FileTooLargeError(path, maxBytes);
      }
    }
    ::CloseHandle(h);
    return out;
  }

  // Write-through: the call returns only when the new name is on the disk, which is what
  // flushing the folder does on POSIX.
  Error Rename(const std::string& from, const std::string& to) override {
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      Error sys = WindowsError(::GetLastError());
      return Error(fmt::format("rename {} {}: {}", from, to, sys.message()), sys.code());
    }
    return Error();
  }

  // A move that never replaces: it fails when `to` exists, and the temporary name is gone
  // afterwards (the caller's removal of it then finds nothing).
  Error Link(const std::string& from, const std::string& to) override {
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
      Error sys = WindowsError(::GetLastError());
      return Error(fmt::format("link {} {}: {}", from, to, sys.message()), sys.code());
    }
    return Error();
  }

  Error Remove(const std::string& path) override {
    if (!::DeleteFileW(Wide(path).c_str())) return WindowsPathError("remove", path, ::GetLastError());
    return Error();
  }

  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    std::wstring w = Wide(dir);
    WIN32_FIND_DATAW data{};
    HANDLE h = ::FindFirstFileW((w + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      // An empty drive root has no "." either.
      if (err == ERROR_FILE_NOT_FOUND && isDir(w)) return std::vector<DirEntry>{};
      return WindowsPathError("open", dir, err);
    }
    std::vector<DirEntry> out;
    do {
      std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      // A reparse point (a link) is never taken for the file it points to.
      const DWORD notRegular =
          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
      out.push_back(DirEntry{Narrow(data.cFileName), (data.dwFileAttributes & notRegular) == 0,
                             wallTime(data.ftLastWriteTime)});
    } while (::FindNextFileW(h, &data));
    DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return WindowsPathError("read", dir, err);
    return out;
  }

  // Folders cannot be flushed on Windows; the write-through move has done it.
  Error SyncDir(const std::string&) override { return Error(); }

  Error MakeDirs(const std::string& dir, unsigned mode) override {
    std::wstring w = Wide(dir);
    if (isDir(w)) return Error();
    if (::GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return WindowsPathError("mkdir", dir, ERROR_DIRECTORY);
    }
    size_t sep = dir.find_last_of("/\\");
    // Stop at a drive ("C:") or the root of a share.
    if (sep != std::string::npos && sep > 0 && dir[sep - 1] != ':' && dir[sep - 1] != '\\' &&
        dir[sep - 1] != '/') {
      RETURN_IF_ERROR(MakeDirs(dir.substr(0, sep), mode));
    }
    if (!::CreateDirectoryW(w.c_str(), nullptr)) {
      DWORD err = ::GetLastError();
      // Someone else may have created it meanwhile.
      if (err == ERROR_ALREADY_EXISTS && isDir(w)) return Error();
      return WindowsPathError("mkdir", dir, err);
    }
    return Error();
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static WindowsFileSystem fs;
  return &fs;
}

}  // namespace orvitane::sys
