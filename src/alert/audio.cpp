// Alarm and Test: the order of file, tones and fallback, the same on every platform. How a
// file or a tone is played lives in the platform files (audio_posix.cpp, audio_windows.cpp).
#include "alert/audio.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "alert/internal/audio_internal.h"

namespace orvitane::alert {

Mutex audioMu;

namespace {

// Three tones of 880 Hz with a pause after each, the last one included: about 1.1 s.
constexpr std::array<Tone, 3> kAlarmTones{{{880, 250, 120}, {880, 250, 120}, {880, 250, 120}}};
// One short tone for recoveries, reboots and the sound test.
constexpr std::array<Tone, 1> kSignalTone{{{1000, 300, 0}}};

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

}  // namespace orvitane::alert
