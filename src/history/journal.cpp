#include "history/journal.h"

#include <fmt/format.h>

#include "sys/atomic_file.h"

namespace orvitane::history {

namespace {

constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirMode = 0700;

bool missing(const Error& err) {
  return err.code() == std::make_error_code(std::errc::no_such_file_or_directory);
}

}  // namespace

FileContent ParseFile(std::string_view text) {
  FileContent out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : end - pos);
    pos = last ? text.size() : end + 1;
    if (line.empty()) continue;
    // A line this long was never written by us; it is not even decoded.
    Result<Event> ev = line.size() > kMaxLineBytes ? Result<Event>(Error("Zeile zu lang"))
                                                   : DecodeLine(line);
    if (ev.ok()) {
      out.events.push_back(std::move(*ev));
      // A whole entry whose line feed did not make it: keep it, but end the line.
      if (last) out.needsRewrite = true;
      continue;
    }
    ++out.skipped;
    out.needsRewrite = true;
    if (last) out.tornTail = true;
  }
  return out;
}

Journal::Journal(JournalOptions opts)
    : opts_([&] {
        if (opts.fs == nullptr) opts.fs = sys::DefaultFileSystem();
        return std::move(opts);
      }()),
      path_(opts_.dir + "/" + std::string(kFileName)),
      oldPath_(opts_.dir + "/" + std::string(kOldFileName)) {}

std::unique_ptr<Journal> Journal::Open(JournalOptions opts, std::vector<Event>* loaded) {
  std::unique_ptr<Journal> j(new Journal(std::move(opts)));
  j->load(loaded);
  j->writer_ = std::thread([p = j.get()] { p->writerLoop(); });
  return j;
}

Journal::~Journal() {
  {
    MutexLock lock(mu_);
    closing_ = true;
  }
  cv_.NotifyAll();
  if (writer_.joinable()) writer_.join();
  if (file_) (void)file_->Close();
}

void Journal::load(std::vector<Event>* loaded) {
  if (Error err = opts_.fs->MakeDirs(opts_.dir, kDirMode); !err.ok()) {
    log(Level::Error, fmt::format("Verlaufsordner anlegen: {}", err));
    return;
  }
  size_t skipped = 0;
  bool torn = false;
  for (const std::string* path : {&oldPath_, &path_}) {
    Result<std::string> text = opts_.fs->ReadFile(*path, opts_.maxFileBytes);
    if (!text.ok()) {
      const Error& err = text.error();
      if (missing(err)) continue;
      const bool current = path == &path_;
      if (current && err.Is(sys::kErrNotRegularFile)) {
        // Appending would block on a pipe or fill a device; the history stays in memory.
        disabled_ = true;
        log(Level::Error, fmt::format("Verlauf lesen: {} – Verlauf wird nicht gespeichert", err));
        continue;
      }
      log(Level::Error, fmt::format("Verlauf lesen: {}", err));
      // Counted as full: the first append moves it aside and begins a file that reads again.
      if (current && err.code() == std::errc::file_too_large) size_ = opts_.rotateBytes;
      continue;
    }
    FileContent content = ParseFile(*text);
    skipped += content.skipped;
    torn = torn || content.tornTail;
    if (content.needsRewrite) {
      // Only whole lines stay, each with its line feed, so the next append starts clean.
      std::string clean;
      for (const Event& ev : content.events) clean += EncodeLine(ev);
      Result<sys::AtomicFile> tmp =
          sys::AtomicFile::Create(opts_.dir, kTempPattern, kFileMode, opts_.fs);
      Error err = tmp.ok() ? tmp->Write(clean) : tmp.error();
      if (err.ok()) err = tmp->Commit(*path);
      if (!err.ok()) {
        log(Level::Error, fmt::format("Verlauf reparieren: {}", err));
        // The fragment stays; the first append ends it, so that it costs no whole line.
        if (path == &path_ && !text->empty() && text->back() != '\n') needNewline_ = true;
      }
    }
    if (path == &path_) size_ = text->size();
    if (loaded != nullptr) {
      loaded->insert(loaded->end(), std::make_move_iterator(content.events.begin()),
                     std::make_move_iterator(content.events.end()));
    }
  }
  if (skipped == 1 && torn) {
    log(Level::Warn, "Verlauf: unvollständige letzte Zeile übersprungen");
  } else if (skipped > 0) {
    log(Level::Warn, fmt::format("Verlauf: {} unlesbare Zeile(n) übersprungen", skipped));
  }
}

void Journal::Append(const Event& ev) {
  std::string line = EncodeLine(ev);
  bool logDrop = false;
  {
    MutexLock lock(mu_);
    if (closing_) return;
    if (queue_.size() >= opts_.maxQueued) {
      logDrop = !dropping_;
      dropping_ = true;
    } else {
      dropping_ = false;
      queue_.push_back(std::move(line));
      ++queued_;
    }
  }
  cv_.NotifyAll();
  // Outside the lock: the log function may be slow.
  if (logDrop) log(Level::Error, "Verlauf: Schreiben kommt nicht nach, Einträge gehen verloren");
}

void Journal::Flush() {
  MutexLock lock(mu_);
  const uint64_t target = queued_;
  while (done_ < target) cv_.Wait(mu_);
}

void Journal::writerLoop() {
  for (;;) {
    std::string line;
    {
      MutexLock lock(mu_);
      while (queue_.empty() && !closing_) cv_.Wait(mu_);
      if (queue_.empty()) return;  // closing, and everything is written
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    // The disk is touched without the lock, so Append never waits for it.
    writeLine(line);
    {
      MutexLock lock(mu_);
      ++done_;
    }
    cv_.NotifyAll();
  }
}

bool Journal::openFile() {
  if (file_) return true;
  Result<std::unique_ptr<sys::WritableFile>> f = opts_.fs->OpenAppend(path_, kFileMode);
  if (!f.ok()) {
    if (!failing_) log(Level::Error, fmt::format("Verlauf schreiben: {}", f.error()));
    failing_ = true;
    return false;
  }
  file_ = std::move(*f);
  return true;
}

void Journal::rotate() {
  if (file_) (void)file_->Close();
  file_.reset();
  if (Error err = opts_.fs->Rename(path_, oldPath_); !err.ok()) {
    log(Level::Error, fmt::format("Verlauf rotieren: {}", err));
    // Keep appending to the big file rather than lose lines, and try again only after
    // another full file's worth, so that the failure costs one log line, not one per entry.
    size_ = 0;
    return;
  }
  (void)opts_.fs->SyncDir(opts_.dir);
  size_ = 0;
  needNewline_ = false;
}

void Journal::writeLine(const std::string& line) {
  if (disabled_) return;
  if (size_ > 0 && size_ + line.size() > opts_.rotateBytes) rotate();
  if (!openFile()) return;
  // After a failed write the file may end in a fragment; a line feed closes it off, and the
  // reader skips it as one unreadable line.
  const std::string data = needNewline_ ? "\n" + line : line;
  if (Error err = file_->Write(data); !err.ok()) {
    if (!failing_) {
      log(Level::Error, fmt::format("Verlauf schreiben: {} – Einträge gehen verloren", err));
    }
    failing_ = true;
    needNewline_ = true;
    return;
  }
  size_ += data.size();
  needNewline_ = false;
  if (failing_) {
    failing_ = false;
    log(Level::Info, "Verlauf wird wieder geschrieben");
  }
}

}  // namespace orvitane::history
