// Sound output. Every playback holds one process-wide sound lock, so sounds never overlap;
// both calls block until the sound has ended. Safe from any thread.
#pragma once

#include <string>

#include "common/error.h"

namespace orvitane::alert {

// The offline alarm: the file when one is given and it plays, else the alarm tones
// (880 Hz for 250 ms then 120 ms of pause, three times).
Error Alarm(const std::string& file);

// The file, or the signal tone (1000 Hz for 300 ms) when file is empty; no fallback.
Error Test(const std::string& file);

}  // namespace orvitane::alert
