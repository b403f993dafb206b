/*
 * Holds the platform-neutral parts of the sound device: the replaceable last-resort signal, the
 * MCI command strings and their error texts, the synthesis of a tone pattern into one buffer of
 * 16-bit mono samples, and the fallbacks that stand in for tones that failed. The helpers take
 * their system calls as function parameters (send, tone, signal, sleep). The platform files pass
 * in the real calls, and the sequencing logic is kept here.
 */
#include "sys/sound_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <system_error>

#include "common/utf16.h"
#include "sys/internal/sound_device.h"

namespace orvitane::sys {

namespace {

// It is read on every RingSignal and swapped atomically, so the replacement may change from any
// thread; nullptr selects the system's own signal.
std::atomic<SignalFunc> signalOverride{nullptr};

// 40% of the int16_t full scale; each tone fades in and out over 5 ms.
constexpr double kToneAmplitude = 0.4 * 32767;
constexpr double kFadeSeconds = 0.005;

}  // namespace

bool RingSignal() {
  SignalFunc signal = signalOverride.load();
  return signal != nullptr ? signal() : ringSystemSignal();
}

SignalFunc SetSignalForTesting(SignalFunc signal) { return signalOverride.exchange(signal); }

std::string_view MciDeviceType(std::string_view path) {
  // With no dot, or with a slash after the last dot, the file has no extension: "dir.d/sound" goes
  // to waveaudio.
  size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos ||
      path.find_first_of("/\\", dot) != std::string_view::npos) {
    return "waveaudio";
  }
  std::string_view ext = path.substr(dot);
  // Only a four-character extension that matches ".mp3" case-insensitively selects mpegvideo:
  // ".MP3" does, while ".mp4" and ".mp3x" fall to waveaudio.
  bool mp3 = ext.size() == 4;
  for (size_t i = 0; mp3 && i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    mp3 = c == ".mp3"[i];
  }
  return mp3 ? "mpegvideo" : "waveaudio";
}

std::string MciOpenCommand(std::string_view absPath) {
  return fmt::format("open \"{}\" type {} alias {}", absPath, MciDeviceType(absPath), kMciAlias);
}

Result<std::u16string> MciCommandUtf16(std::string_view command) {
  // An embedded NUL would cut the command short at c_str(), so it is refused.
  if (command.find('\0') != std::string_view::npos) return Error::FromErrno(EINVAL);
  std::u16string out = Utf8ToUtf16(command);
  // std::u16string keeps a terminating NUL behind its data, so c_str() is the command text.
  return out;
}

Error MciError(unsigned long code) { return Error(fmt::format("MCI-Fehler {}", code)); }

SoundError PlayThroughMci(std::string_view absPath, const MciSendFunc& send) {
  // A device left open by an aborted playback must not block the alias.
  (void)send(kMciClose);
  if (Error err = send(MciOpenCommand(absPath)); !err.ok()) {
    return {SoundFault::kSystemRefused, err};
  }
  // The play result is kept so that close runs on both outcomes and the alias is freed even after
  // a failed playback.
  Error played = send(kMciPlay);
  (void)send(kMciClose);
  if (!played.ok()) return {SoundFault::kSystemRefused, played};
  return {};
}

std::vector<int16_t> SynthesizeTones(std::span<const Tone> tones) {
  std::vector<int16_t> out;
  for (const Tone& t : tones) {
    // Samples from milliseconds: at a rate of 44100, a 100 ms tone gives 4410 samples and the 5 ms
    // fade gives 220.
    size_t n = static_cast<size_t>(kToneRate) * t.durationMs / 1000;
    // The fade is capped at half the tone, so the two ramps never overlap.
    size_t fade = std::min(static_cast<size_t>(kFadeSeconds * kToneRate), n / 2);
    for (size_t i = 0; i < n; ++i) {
      double gain = 1.0;
      size_t edge = std::min(i, n - 1 - i);
      // Raised-cosine ramp: edge counts from the nearer end, so the gain rises from 0 at either
      // edge sample to nearly 1 at edge fade-1.
      if (edge < fade) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
      double phase = 2 * std::numbers::pi * t.freq * static_cast<double>(i) / kToneRate;
      out.push_back(static_cast<int16_t>(std::lround(kToneAmplitude * gain * std::sin(phase))));
    }
    // The pause is appended as zero samples, so the whole pattern plays as one stream.
    out.resize(out.size() + static_cast<size_t>(kToneRate) * t.pauseMs / 1000, 0);
  }
  return out;
}

SoundError SignalsForFailedTones(std::span<const Tone> tones, SoundError played,
                                 const std::function<bool()>& signal, const SleepFunc& sleep) {
  if (played.ok()) return played;
  // One signal per tone, each followed by that tone's pause, keeps the pattern's rhythm; the first
  // signal that fails returns the original playback error.
  for (const Tone& t : tones) {
    if (!signal()) return played;
    sleep(t.pauseMs);
  }
  return {};
}

SoundError TonesOneByOne(std::span<const Tone> tones,
                         const std::function<ToneCall(const Tone&)>& tone,
                         const std::function<bool()>& signal, const SleepFunc& sleep) {
  for (const Tone& t : tones) {
    ToneCall call = tone(t);
    if (!call.ok && !signal()) {
      if (call.code != 0) {
        std::error_code ec(static_cast<int>(call.code), std::system_category());
        return {SoundFault::kSystemRefused, Error(ec.message(), ec)};
      }
      return {SoundFault::kSystemRefused, Error("Windows-Signalton ist nicht verfügbar")};
    }
    if (t.pauseMs > 0) sleep(t.pauseMs);
  }
  return {};
}

Error LibraryNotLoadable(std::string_view soname, std::string_view why) {
  return Error(fmt::format("{} nicht ladbar: {}", soname, why));
}

Error FunctionMissing(std::string_view name) {
  return Error(fmt::format("Funktion {} fehlt", name));
}

}  // namespace orvitane::sys
