// What the sound output keeps for itself besides Alarm and Test: the sound lock, the rule
// for file names, and the words for what the sound device reports. The helpers are pure and
// safe from any thread.
#pragma once

#include <string>
#include <system_error>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "sys/sound_device.h"

namespace orvitane::alert {

// The process-wide sound lock, held for every whole playback so that sounds never overlap.
extern Mutex audioMu;

// `file` made absolute against the working directory and cleaned of "." and ".." parts
// (as UTF-8); the system's error when the working directory is unknown.
Result<std::string> absoluteAudioPath(const std::string& file);

// "Audiodatei nicht lesbar: <path>: <system text>" for a file that cannot be looked up or
// opened, keeping the system error as the cause.
Error unreadableAudioFile(const std::string& absPath, std::error_code code);
// "Audiodatei nicht lesbar: <path>: keine reguläre Datei": a folder, a device or a FIFO,
// which could block the playback (and with it every later sound) for good.
Error irregularAudioFile(const std::string& absPath);

// The device's report in the user's words; absPath names the file played, if any. What the
// system's player or tone generator said is passed on as it is.
Error soundError(const sys::SoundError& err, const std::string& absPath);

}  // namespace orvitane::alert
