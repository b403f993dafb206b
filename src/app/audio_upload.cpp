// Storing an uploaded alarm sound: streamed into an exclusive temporary file beside the
// configuration file, size-limited while copying, then renamed into place.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "app/app.h"
#include "app/internal/leftovers.h"
#include "sys/paths.h"
#include "sys/file_system.h"

namespace orvitane::app {

namespace {

constexpr const char* kSoundBase = "alarm-sound";

Error tooLarge() {
  // The shift turns bytes into whole MiB, rounding down: a limit of 5242880 bytes shows as 5.
  return Error(fmt::format("Audiodatei ist zu groß (maximal {} MB)", kMaxAudioFileBytes >> 20));
}

// ".wav" or ".mp3" from a name that IsSupportedAudioFile accepted.
std::string lowerExtension(const std::string& name) {
  // The substring starts at the last dot and keeps it, so "Ton.alt.MP3" gives ".MP3" and then
  // ".mp3"; it relies on the accepted name containing a dot.
  std::string ext = name.substr(name.rfind('.'));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string soundPath(const std::string& dir, const std::string& ext) {
  // The name is fixed apart from the extension, so each committed upload lands on the same path
  // and replaces the earlier sound of that type.
  return sys::PathUtf8(sys::Utf8Path(dir) / (kSoundBase + ext));
}

}  // namespace

Result<std::unique_ptr<AlarmAudioUpload>> App::BeginAlarmAudio(const std::string& name) {
  if (!config::IsSupportedAudioFile(name)) {
    return Error("nur WAV- oder MP3-Dateien werden als Alarmton unterstützt");
  }
  std::string ext = lowerExtension(name);
  std::string dir = sys::FolderOf(store_.Path());
  // The temporary file is created in this folder, so the folder must exist first.
  if (Error err = fs_->MakeDirs(dir, 0755); !err.ok()) {
    return Error::Wrap(fmt::format("Verzeichnis {} anlegen", dir), err);
  }
  // The caller owns the returned upload and must call Finish to move the sound into place.
  auto file = sys::AtomicFile::Create(dir, kSoundTempPattern, 0600, fs_);
  if (!file.ok()) return Error::Wrap("temporäre Datei anlegen", file.error());
  return std::unique_ptr<AlarmAudioUpload>(
      new AlarmAudioUpload(this, std::move(dir), std::move(ext), std::move(*file)));
}

Result<std::string> App::SaveAlarmAudio(const std::string& name, const ChunkReader& content) {
  auto upload = BeginAlarmAudio(name);
  if (!upload.ok()) return upload.error();
  std::array<char, 64 * 1024> buf;
  // Read at most one byte beyond the limit: enough to tell that the sound is too large.
  for (int64_t total = 0; total <= kMaxAudioFileBytes;) {
    // Each read asks for no more than the bytes left up to one past the limit. For example, with
    // 10 bytes left, want is min(65536, 11) = 11.
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(buf.size(), kMaxAudioFileBytes + 1 - total));
    Result<size_t> n = content(buf.data(), want);
    // Finish with the read error discards the temporary file and reports that error.
    if (!n.ok()) return (*upload)->Finish(n.error());
    if (*n == 0) break;
    // This caps a reader that claims more bytes than it was asked for.
    const size_t got = std::min(*n, want);
    // Write keeps its error, and the Finish call below returns it, so breaking out of the loop is
    // enough.
    if (Error err = (*upload)->Write(std::string_view(buf.data(), got)); !err.ok()) break;
    total += static_cast<int64_t>(got);
  }
  return (*upload)->Finish();
}

AlarmAudioUpload::AlarmAudioUpload(App* app, std::string dir, std::string ext,
                                   sys::AtomicFile file)
    : app_(app), dir_(std::move(dir)), ext_(std::move(ext)), file_(std::move(file)) {}

// sys::AtomicFile removes the temporary file unless it was renamed into place.
AlarmAudioUpload::~AlarmAudioUpload() = default;

Error AlarmAudioUpload::Write(std::string_view chunk) {
  if (!err_.ok()) return err_;
  if (finished_) return Error("Audiodatei speichern: Upload ist beendet");
  // An oversized chunk is rejected whole, before any of it is written. The error is kept, so every
  // later Write returns it.
  if (written_ + static_cast<int64_t>(chunk.size()) > kMaxAudioFileBytes) {
    err_ = tooLarge();
    file_.Abort();
    return err_;
  }
  if (Error err = file_.Write(chunk); !err.ok()) {
    err_ = Error::Wrap("Audiodatei speichern", err);
    file_.Abort();
    return err_;
  }
  written_ += static_cast<int64_t>(chunk.size());
  return Error();
}

Result<std::string> AlarmAudioUpload::Finish(const Error& readErr) {
  if (finished_) return Error("Audiodatei speichern: Upload ist beendet");
  // finished_ is set before any check, so a second Finish fails even after an error.
  finished_ = true;
  if (!err_.ok()) return err_;
  if (!readErr.ok()) {
    file_.Abort();
    return Error::Wrap("Audiodatei speichern", readErr);
  }
  if (written_ == 0) {
    file_.Abort();
    return Error("die Audiodatei ist leer");
  }

  const std::string target = soundPath(dir_, ext_);
  // The error message names storing or placing the sound, depending on which step of the commit
  // failed.
  if (Error err = file_.Commit(target); !err.ok()) {
    return Error::Wrap(file_.FailedStep() == sys::AtomicFile::Step::kRename
                           ? "Audiodatei ablegen"
                           : "Audiodatei speichern",
                       err);
  }
  app_->warnDirSync(file_.DirSyncWarning());
  // At most one stored sound: the other extension goes. A missing file is fine.
  (void)app_->fs_->Remove(soundPath(dir_, ext_ == ".wav" ? ".mp3" : ".wav"));
  return app_->finishAlarmAudio(target);
}

Result<std::string> App::finishAlarmAudio(const std::string& target) {
  // opMu_ is held until the configuration is published. mu_ is taken only long enough to copy
  // cfg_.
  MutexLock op(opMu_);
  config::Config next;
  {
    MutexLock lock(mu_);
    next = cfg_;
  }
  next.Alerts.AudioFile = target;
  RETURN_IF_ERROR(publishLocked(next));
  Log(Level::Success, fmt::format("Alarmton gespeichert: {}",
                                  sys::PathUtf8(sys::Utf8Path(target).filename())));
  return target;
}

}  // namespace orvitane::app
