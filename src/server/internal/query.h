// The query of a request target ("/api/history?peer=pc&limit=5"): name=value pairs split at
// "&", "+" read as a blank and %XX escapes decoded; a name given twice keeps its last value.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::server {

// Fails with a German message on a broken escape.
Result<std::map<std::string, std::string>> ParseQuery(std::string_view target);

// A decimal integer within [min, max], digits only (an optional leading minus when min < 0).
std::optional<int64_t> ParseBoundedInt(std::string_view text, int64_t min, int64_t max);

}  // namespace orvitane::server
