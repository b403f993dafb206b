// The sound device: plays a sound file to its end, a pattern of tones, or the system's
// last-resort signal, each call blocking until its sound has ended.
//   Linux: libsndfile decodes WAV and MP3, ALSA plays on its "default" device (which desktops
//   route to PipeWire or PulseAudio), tones are synthesised, the terminal bell is the last
//   resort. Both libraries are opened at the first sound, not at the start of the program.
//   Windows: files through the media control interface (MCI), tones through Beep, MessageBeep
//   as the last resort; the procedures are bound at their first use.
// The caller serialises the playbacks (Windows has one MCI alias for all of them); the seam
// SetSignalForTesting is safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace orvitane::sys {

// One tone of a pattern, followed by a pause (which may be 0).
struct Tone {
  uint32_t freq;        // Hz
  uint32_t durationMs;  // length of the tone
  uint32_t pauseMs;     // silence after it
};

// What went wrong, for the caller to put into words; the cause says why in the system's or
// library's own terms.
enum class SoundFault {
  kNone,
  kFileUnreadable,     // the file cannot be looked up or opened; the cause has the system's code
  kFileNotRegular,     // a folder, a device or a FIFO, which could block the playback for good
  kFileUndecodable,    // not a sound the decoder knows, or the decoder cannot be loaded
  kDeviceUnavailable,  // the output device, or its library, cannot be opened
  kDeviceRefused,      // the device refuses the sound's format
  kPlaybackFailed,     // the device failed during the playback
  kSystemRefused,      // the system's player or tone generator failed; the cause is the whole story
};

struct [[nodiscard]] SoundError {
  SoundFault fault = SoundFault::kNone;
  Error cause;  // never ok when there is a fault

  bool ok() const noexcept { return fault == SoundFault::kNone; }
};

// Plays the file to its end. The path is used as given; an absolute one keeps the causes
// unambiguous and is what MCI expects.
SoundError PlaySoundFile(const std::string& path);

// Plays the tones one after the other, each followed by its pause. When no tone can be made
// the last-resort signal stands in for them (Linux: once per tone in the pattern's rhythm;
// Windows: for the tone that failed); the error only when that fails too.
SoundError PlayTones(std::span<const Tone> tones);

// Sounds the last-resort signal once; false when it cannot.
bool RingSignal();

// Replaces the last-resort signal and returns the replacement it displaced (nullptr for the
// system's own); nullptr restores the system's signal.
using SignalFunc = bool (*)();
SignalFunc SetSignalForTesting(SignalFunc signal);

}  // namespace orvitane::sys
