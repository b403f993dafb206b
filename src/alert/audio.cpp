// Alarm and Test: which sound when, one at a time, and the words for what went wrong. How a
// file or a tone is played is the sound device's business (sys/sound_device.h).
#include "alert/audio.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "alert/internal/audio_internal.h"

namespace orvitane::alert {

Mutex audioMu;

namespace {

using sys::Tone;

// Three tones of 880 Hz with a pause after each, the last one included: about 1.1 s.
constexpr std::array<Tone, 3> kAlarmTones{{{880, 250, 120}, {880, 250, 120}, {880, 250, 120}}};
// One short tone for recoveries, reboots and the sound test.
constexpr std::array<Tone, 1> kSignalTone{{{1000, 300, 0}}};

// Plays the file to its end; fails when it cannot be read, decoded or played.
Error playFileLocked(const std::string& file) REQUIRES(audioMu) {
  auto abs = absoluteAudioPath(file);
  if (!abs.ok()) return abs.error();
  return soundError(sys::PlaySoundFile(*abs), *abs);
}

// Plays the tones, with the system's last resort when the tones cannot be made.
Error playTonesLocked(std::span<const Tone> tones) REQUIRES(audioMu) {
  return soundError(sys::PlayTones(tones), "");
}

}  // namespace

Error Alarm(const std::string& file) {
  MutexLock lock(audioMu);
  if (!file.empty()) {
    // A file that does not play is not reported: the alarm must sound anyway.
    if (playFileLocked(file).ok()) return Error();
  }
  return playTonesLocked(kAlarmTones);
}

Error Test(const std::string& file) {
  MutexLock lock(audioMu);
  if (!file.empty()) return playFileLocked(file);
  return playTonesLocked(kSignalTone);
}

Result<std::string> absoluteAudioPath(const std::string& file) {
  // Through char8_t so that the name is taken as UTF-8 on every platform.
  std::u8string u8(file.begin(), file.end());
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(u8), ec);
  if (ec) return Error(ec.message(), ec);
  std::u8string out = abs.lexically_normal().u8string();
  return std::string(out.begin(), out.end());
}

Error unreadableAudioFile(const std::string& absPath, std::error_code code) {
  return Error::Wrap("Audiodatei nicht lesbar",
                     Error(fmt::format("{}: {}", absPath, code.message()), code));
}

Error irregularAudioFile(const std::string& absPath) {
  return Error::Wrap("Audiodatei nicht lesbar",
                     Error(fmt::format("{}: keine reguläre Datei", absPath)));
}

Error soundError(const sys::SoundError& err, const std::string& absPath) {
  using sys::SoundFault;
  switch (err.fault) {
    case SoundFault::kNone:
      return Error();
    case SoundFault::kFileUnreadable:
      return unreadableAudioFile(absPath, err.cause.code());
    case SoundFault::kFileNotRegular:
      return irregularAudioFile(absPath);
    case SoundFault::kFileUndecodable:
      return Error::Wrap("Audiodatei kann nicht dekodiert werden", err.cause);
    case SoundFault::kDeviceUnavailable:
      return Error::Wrap("Audiogerät kann nicht geöffnet werden", err.cause);
    case SoundFault::kDeviceRefused:
      return Error::Wrap("Audiogerät kann nicht eingerichtet werden", err.cause);
    case SoundFault::kPlaybackFailed:
      return Error::Wrap("Audiowiedergabe fehlgeschlagen", err.cause);
    case SoundFault::kSystemRefused:
      break;
  }
  return err.cause;
}

}  // namespace orvitane::alert
