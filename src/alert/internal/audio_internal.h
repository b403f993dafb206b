// What the platform files of the sound output share: the sound lock, the tone type, the two
// playback procedures each platform implements (called only with `audioMu` held) and two
// helpers for file names (pure, safe from any thread).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/thread_annotations.h"

namespace orvitane::alert {

// The process-wide sound lock, held for every whole playback so that sounds never overlap.
extern Mutex audioMu;

// One tone of a pattern, followed by a pause (which may be 0).
struct Tone {
  uint32_t freq;        // Hz
  uint32_t durationMs;  // length of the tone
  uint32_t pauseMs;     // silence after it
};

// Plays the file to its end; fails when it cannot be read, decoded or played.
Error playFileLocked(const std::string& file) REQUIRES(audioMu);

// Plays the tones one after the other, with the system's default sound as the last resort
// when the tone cannot be made.
Error playTonesLocked(std::span<const Tone> tones) REQUIRES(audioMu);

// `file` made absolute against the working directory and cleaned of "." and ".." parts
// (as UTF-8); the system's error when the working directory is unknown.
Result<std::string> absoluteAudioPath(const std::string& file);

// "Audiodatei nicht lesbar: <path>: <system text>" for a file that cannot be looked up or
// opened, keeping the system error as the cause.
Error unreadableAudioFile(const std::string& absPath, std::error_code code);
// "Audiodatei nicht lesbar: <path>: keine reguläre Datei": a folder, a device or a FIFO,
// which could block the playback (and with it every later sound) for good.
Error irregularAudioFile(const std::string& absPath);

}  // namespace orvitane::alert
