// mutes.json: the mutes kept across restarts, in the data folder beside the history. One
// compact JSON object, {"mutes": [{"peer", "untilMs", "untilOnline"}, ...]}, written as a whole
// through an atomic save. Mutes that ended while the program was not running are in it until
// the first check after the start ends them.
// Pure functions apart from the file calls, which go through fs; safe from any thread, but
// two saves into the same folder must not run at once (the caller serialises them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/mute.h"
#include "common/error.h"
#include "sys/file_system.h"

namespace orvitane::app {

inline constexpr std::string_view kMuteFileName = "mutes.json";
// The temporary file of a save, in the same folder.
inline constexpr std::string_view kMuteTempPattern = "mutes-*.tmp";

std::string EncodeMutes(const std::vector<Mute>& mutes);
// Fails with a German message for anything but a whole, valid file.
Result<std::vector<Mute>> DecodeMutes(std::string_view text);

// The mutes of dir/mutes.json; none when there is no such file.
Result<std::vector<Mute>> LoadMutes(sys::FileSystem* fs, const std::string& dir);
// Replaces dir/mutes.json (creating dir when missing). *warning (when given) receives a
// failed flush of the folder after the file was put in place.
Error SaveMutes(sys::FileSystem* fs, const std::string& dir, const std::vector<Mute>& mutes,
                Error* warning = nullptr);

}  // namespace orvitane::app
