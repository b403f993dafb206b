/*
 * Provides file helpers that act on the real file system, and a file system that forwards each
 * call to DefaultFileSystem unless the call's operation is the one armed by FailOn or FullAfter,
 * in which case it returns a PathError carrying the stored errno value. Each file it opens is
 * wrapped in FaultyFile, which checks the owner's armed operation at every call. A fault armed
 * later therefore still reaches files that are already open, and the owner must outlive them.
 */
#include "support/faulty_file_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvitane::testsupport {

using sys::DefaultFileSystem;
using sys::PathError;
using sys::WritableFile;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The error_code overload makes a missing or unreadable folder yield an empty list instead of
// throwing.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits;
  // 0 is also the result when stat fails.
  return st.st_mode & 07777;
}

class FaultyFile final : public WritableFile {
 public:
  FaultyFile(FaultyFileSystem* owner, std::unique_ptr<WritableFile> real)
      : owner_(owner), real_(std::move(real)) {}
  Error Write(std::string_view data) override {
    if (owner_->fails(FaultyFileSystem::Op::kWrite)) {
      // Writes as much as the shared budget allows, then fails. With a budget of 10, a 6-byte
      // write succeeds and leaves 4, and the next 6-byte write stores 4 bytes and returns the
      // error. Under FailOn(kWrite) the budget is 0, so nothing is written and any non-empty write
      // fails.
      size_t n = std::min(data.size(), owner_->writeBudget_);
      owner_->writeBudget_ -= n;
      // A real write error is returned as it is, ahead of the injected one.
      RETURN_IF_ERROR(real_->Write(data.substr(0, n)));
      if (n < data.size()) return PathError("write", "faulty", owner_->err_);
      return Error();
    }
    return real_->Write(data);
  }
  Error Chmod(unsigned mode) override {
    if (owner_->fails(FaultyFileSystem::Op::kChmod)) return PathError("chmod", "faulty", owner_->err_);
    return real_->Chmod(mode);
  }
  Error Sync() override {
    if (owner_->fails(FaultyFileSystem::Op::kSync)) return PathError("sync", "faulty", owner_->err_);
    return real_->Sync();
  }
  Error Close() override {
    // The real file is always closed first, so an injected close failure still leaves it closed.
    // The fault is reported only on the first Close; later calls return the real result.
    Error err = real_->Close();
    if (owner_->fails(FaultyFileSystem::Op::kClose) && !closed_) {
      closed_ = true;
      return PathError("close", "faulty", owner_->err_);
    }
    closed_ = true;
    return err;
  }

 private:
  FaultyFileSystem* owner_;
  std::unique_ptr<WritableFile> real_;
  bool closed_ = false;
};

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::CreateExclusive(const std::string& path,
                                                                        unsigned mode) {
  if (fails(Op::kCreate)) return PathError("open", path, err_);
  auto real = DefaultFileSystem()->CreateExclusive(path, mode);
  if (!real.ok()) return real.error();
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(this, std::move(real).value()));
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::OpenAppend(const std::string& path,
                                                                   unsigned mode) {
  if (fails(Op::kAppend)) return PathError("open", path, err_);
  auto real = DefaultFileSystem()->OpenAppend(path, mode);
  if (!real.ok()) return real.error();
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(this, std::move(real).value()));
}

Result<std::string> FaultyFileSystem::ReadFile(const std::string& path, size_t maxBytes) {
  if (fails(Op::kRead)) return PathError("read", path, err_);
  return DefaultFileSystem()->ReadFile(path, maxBytes);
}

Error FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (fails(Op::kRename)) return PathError("rename", from, err_);
  return DefaultFileSystem()->Rename(from, to);
}

Error FaultyFileSystem::Link(const std::string& from, const std::string& to) {
  // Armed by kRename too, so one FailOn makes both Rename and Link fail.
  if (fails(Op::kRename)) return PathError("link", from, err_);
  return DefaultFileSystem()->Link(from, to);
}

Error FaultyFileSystem::Remove(const std::string& path) {
  // Recorded before the call, so paths whose removal fails are listed as well.
  removed.push_back(path);
  return DefaultFileSystem()->Remove(path);
}

Result<std::vector<sys::DirEntry>> FaultyFileSystem::ListDir(const std::string& dir) {
  return DefaultFileSystem()->ListDir(dir);
}

Error FaultyFileSystem::SyncDir(const std::string& dir) {
  if (fails(Op::kSyncDir)) return PathError("sync", dir, err_);
  return DefaultFileSystem()->SyncDir(dir);
}

Error FaultyFileSystem::MakeDirs(const std::string& dir, unsigned mode) {
  return DefaultFileSystem()->MakeDirs(dir, mode);
}

}  // namespace orvitane::testsupport
