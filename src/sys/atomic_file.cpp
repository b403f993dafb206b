#include "sys/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <utility>

#include "sys/paths.h"

namespace orvitane::sys {

namespace {

std::string dirOf(const std::string& path) {
  std::filesystem::path parent = Utf8Path(path).parent_path();
  return parent.empty() ? std::string(".") : PathUtf8(parent);
}

std::string joinPath(const std::string& dir, std::string_view name) {
  return PathUtf8(Utf8Path(dir) / Utf8Path(name));
}

uint64_t randomNumber() {
  thread_local std::mt19937_64 gen{(static_cast<uint64_t>(std::random_device{}()) << 32) ^
                                   std::random_device{}()};
  return gen();
}

// The parts of a pattern around its last '*'; without one, the whole pattern is the prefix.
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
  size_t star = pattern.find_last_of('*');
  if (star == std::string_view::npos) return {pattern, {}};
  return {pattern.substr(0, star), pattern.substr(star + 1)};
}

// Always this many digits, so that a name of a user's own ("config-2023.json") is never
// taken for one of ours.
constexpr size_t kRandomDigits = 10;

}  // namespace

bool IsTempName(std::string_view name, std::string_view pattern) {
  auto [prefix, suffix] = splitPattern(pattern);
  if (name.size() != prefix.size() + kRandomDigits + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string_view digits = name.substr(prefix.size(), kRandomDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int RemoveStaleTemps(const std::vector<TempLocation>& locations, WallTime now, FileSystem* fs) {
  // One listing per folder, however many patterns live in it.
  std::map<std::string, std::vector<std::string_view>> patterns;
  for (const TempLocation& loc : locations) {
    patterns[PathUtf8(Utf8Path(loc.dir).lexically_normal())].push_back(loc.pattern);
  }
  int removed = 0;
  for (const auto& [dir, pats] : patterns) {
    Result<std::vector<DirEntry>> entries = fs->ListDir(dir);
    if (!entries.ok()) continue;
    for (const DirEntry& e : *entries) {
      if (!e.regular || now - e.modified <= kStaleTempAge) continue;
      bool ours = std::any_of(pats.begin(), pats.end(),
                              [&](std::string_view p) { return IsTempName(e.name, p); });
      if (ours && fs->Remove(joinPath(dir, e.name)).ok()) ++removed;
    }
  }
  return removed;
}

Result<AtomicFile> AtomicFile::Create(const std::string& dir, std::string_view pattern,
                                      unsigned mode, FileSystem* fs) {
  auto [prefix, suffix] = splitPattern(pattern);
  Error last;
  // A clash with an existing name only means another try with a new number.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name =
        fmt::format("{}{:0{}}{}", prefix, randomNumber() % 10'000'000'000ULL, kRandomDigits, suffix);
    std::string path = joinPath(dir, name);
    auto file = fs->CreateExclusive(path, mode);
    if (file.ok()) {
      AtomicFile af(fs, std::move(path), std::move(file).value());
      // The creation mode passed the umask; set the bits exactly. A file system that
      // refuses is no reason to give up.
      if (Error err = af.file_->Chmod(mode); !err.ok()) {
        auto code = err.code();
        if (code != std::errc::permission_denied && code != std::errc::operation_not_permitted) {
          af.Abort();
          return err;
        }
      }
      return af;
    }
    last = file.error();
    if (last.code() != std::errc::file_exists) return last;
  }
  return last;
}

AtomicFile::AtomicFile(FileSystem* fs, std::string temp, std::unique_ptr<WritableFile> file)
    : fs_(fs), temp_(std::move(temp)), file_(std::move(file)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fs_(other.fs_),
      temp_(std::move(other.temp_)),
      file_(std::move(other.file_)),
      done_(other.done_),
      failed_(other.failed_),
      dirSyncWarning_(std::move(other.dirSyncWarning_)) {
  other.done_ = true;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abort();
    fs_ = other.fs_;
    temp_ = std::move(other.temp_);
    file_ = std::move(other.file_);
    done_ = other.done_;
    failed_ = other.failed_;
    dirSyncWarning_ = std::move(other.dirSyncWarning_);
    other.done_ = true;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Abort(); }

Error AtomicFile::Write(std::string_view data) {
  if (done_) return Error("Datei ist bereits abgeschlossen");
  if (Error err = file_->Write(data); !err.ok()) {
    failed_ = Step::kWrite;
    Abort();
    return err;
  }
  return Error();
}

Error AtomicFile::Commit(const std::string& target, bool replace) {
  if (done_) return Error("Datei ist bereits abgeschlossen");
  auto fail = [this](Step step, Error err) {
    failed_ = step;
    Abort();
    return err;
  };
  if (Error err = file_->Sync(); !err.ok()) return fail(Step::kSync, err);
  if (Error err = file_->Close(); !err.ok()) return fail(Step::kClose, err);
  if (replace) {
    if (Error err = fs_->Rename(temp_, target); !err.ok()) return fail(Step::kRename, err);
  } else {
    // A second name never replaces an existing file; the temporary name goes afterwards.
    if (Error err = fs_->Link(temp_, target); !err.ok()) return fail(Step::kRename, err);
    (void)fs_->Remove(temp_);
  }
  done_ = true;
  file_.reset();
  failed_ = Step::kNone;
  // The new name is in place; flushing the folder makes it survive a power loss.
  dirSyncWarning_ = fs_->SyncDir(dirOf(target));
  return Error();
}

void AtomicFile::Abort() noexcept {
  if (done_) return;
  done_ = true;
  if (file_) {
    (void)file_->Close();
    file_.reset();
  }
  (void)fs_->Remove(temp_);
}

}  // namespace orvitane::sys
