// Temporary files that a save cut short by a crash or kill left behind: found by the name
// patterns of the program's own atomic writes and removed at start.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "config/store.h"
#include "sys/file_system.h"

namespace orvitane::app {

// The temporary file of an uploaded alarm sound, beside the configuration file.
inline constexpr std::string_view kSoundTempPattern = "alarm-sound-*.tmp";

// Removes the stale temporary files of the configuration, the alarm sound, the key file, the
// history and the mutes (both in historyDir; empty for none); returns how many.
int RemoveLeftovers(const config::Store& store, const std::string& historyDir, WallTime now,
                    sys::FileSystem* fs);

}  // namespace orvitane::app
