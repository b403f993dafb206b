/*
 * Gives each log level its JSON name; a value outside the enumeration falls back to "info".
 */
#include "common/log.h"

namespace orvitane {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Success: return "success";
  }
  return "info";
}

}  // namespace orvitane
