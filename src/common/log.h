// The log function that engines and the alert manager write through. The application hands
// them the log buffer's sink; a module that gets none drops its lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvitane {

enum class Level { Info, Warn, Error, Success };

// "info", "warn", "error", "success": the level as it appears in JSON.
std::string_view LevelName(Level level);

// Receives one finished log message. Callers format with fmt and the wrappers of
// common/format.h, e.g. logf(Level::Warn, fmt::format("UDP-Empfang: {}", err)).
// A log function must not call back into the engine that logs through it.
using LogFunc = std::function<void(Level, std::string)>;

}  // namespace orvitane
