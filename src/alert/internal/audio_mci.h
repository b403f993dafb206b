// The command texts of the Windows media control interface (MCI) used to play an alarm file,
// kept apart from the system calls so that they can be checked anywhere. Pure; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::alert {

// The one device alias every playback uses.
inline constexpr std::string_view kMciAlias = "orvitanealarm";
inline constexpr std::string_view kMciClose = "close orvitanealarm";
inline constexpr std::string_view kMciPlay = "play orvitanealarm wait";

// "mpegvideo" for a path whose extension (from the last dot not followed by a slash or
// backslash) is ".mp3" in any letter case, else "waveaudio".
std::string_view mciDeviceType(std::string_view path);

// The open command for an absolute path: open "<path>" type <device type> alias orvitanealarm.
std::string mciOpenCommand(std::string_view absPath);

// The NUL-terminated UTF-16 form of a command (invalid UTF-8 becomes U+FFFD); a command that
// contains a NUL character cannot be converted.
Result<std::u16string> mciCommandUtf16(std::string_view command);

}  // namespace orvitane::alert
