// The Windows file system behind FileSystem: the wide-character API with UTF-8 paths, so
// that a user or folder name with umlauts works. Permission bits do not exist here; the
// files inherit the access rules of the user's own folder.
#include "common/win32.h"
#include "sys/file_system.h"

#include <fmt/format.h>

#include <string>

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
    return std::unique_ptr<WritableFile>(std::make_unique<WindowsFile>(h, path));
  }

  Result<std::string> ReadFile(const std::string& path) override {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WindowsPathError("open", path, ::GetLastError());
    std::string out;
    char buf[16384];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
        DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return WindowsPathError("read", path, err);
      }
      if (got == 0) break;
      out.append(buf, got);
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
