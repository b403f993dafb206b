// The rules behind the platform files of the sound device, kept apart from the system calls
// so that they can be checked on every system: the MCI command texts and the order of a
// playback, the synthesis of tones, and when the last-resort signal stands in. The system
// calls come in as functions; only ringSystemSignal is one itself. Pure otherwise; safe from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "sys/sound_device.h"

namespace orvitane::sys {

// The system's own last-resort signal, one system call in the platform file; false when it
// cannot sound.
bool ringSystemSignal();

// ---- MCI (Windows) ----

// The one device alias every playback uses.
inline constexpr std::string_view kMciAlias = "orvitanealarm";
inline constexpr std::string_view kMciClose = "close orvitanealarm";
inline constexpr std::string_view kMciPlay = "play orvitanealarm wait";

// "mpegvideo" for a path whose extension (from the last dot not followed by a slash or
// backslash) is ".mp3" in any letter case, else "waveaudio".
std::string_view MciDeviceType(std::string_view path);

// The open command for an absolute path: open "<path>" type <device type> alias orvitanealarm.
std::string MciOpenCommand(std::string_view absPath);

// The NUL-terminated UTF-16 form of a command (invalid UTF-8 becomes U+FFFD); a command that
// contains a NUL character cannot be converted.
Result<std::u16string> MciCommandUtf16(std::string_view command);

// "MCI-Fehler <code>" for a failed command.
Error MciError(unsigned long code);

// Sends one command; its error as is.
using MciSendFunc = std::function<Error(std::string_view command)>;

// A file played under the alias: a device left open by an aborted playback closed first (its
// result ignored), then open and play, and the alias closed on every way out once opened.
// A failed command is kSystemRefused with its error.
SoundError PlayThroughMci(std::string_view absPath, const MciSendFunc& send);

// ---- tones ----

// The rate of synthesised tones.
inline constexpr unsigned kToneRate = 48000;

// The samples of a tone pattern, mono at kToneRate, pauses as silence so that the pattern
// keeps its rhythm in one stream. Each tone fades in and out over 5 ms (raised cosine), which
// keeps it from clicking without changing its length.
std::vector<int16_t> SynthesizeTones(std::span<const Tone> tones);

using SleepFunc = std::function<void(uint32_t ms)>;

// A pattern played as one stream (Linux): when `played` failed, the signal once per tone in
// the pattern's rhythm; the stream's error only when the signal fails too.
SoundError SignalsForFailedTones(std::span<const Tone> tones, SoundError played,
                                 const std::function<bool()>& signal, const SleepFunc& sleep);

// What one call of the tone generator left: success, or the system's error code (0 when it
// left none).
struct ToneCall {
  bool ok;
  unsigned long code;
};

// A pattern played tone by tone (Windows): each tone from the generator, else the signal; when
// both fail, at once the generator's system error, or "Windows-Signalton ist nicht verfügbar"
// when it left none. The pause follows each tone.
SoundError TonesOneByOne(std::span<const Tone> tones,
                         const std::function<ToneCall(const Tone&)>& tone,
                         const std::function<bool()>& signal, const SleepFunc& sleep);

// ---- libraries opened at first use (Linux) ----

// "<soname> nicht ladbar: <why>"
Error LibraryNotLoadable(std::string_view soname, std::string_view why);
// "Funktion <name> fehlt"
Error FunctionMissing(std::string_view name);

}  // namespace orvitane::sys
