// The small JSON request bodies of the API and their tolerant reading: one JSON value
// (anything after it is ignored), keys matched without regard to letter case (an exact match
// preferred), unknown keys ignored, later duplicates winning; a value of the wrong type is
// an error. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::server {

// Body of "POST /api/master/alerts".
struct SlaveAlertsRequest {
  std::string Key;              // "key"
  std::optional<bool> Enabled;  // "enabled"; absent or null: not given
};

// Body of "POST /api/test/audio".
struct AudioTestRequest {
  std::string File;  // "file"
};

// Body of "POST /api/access" and "POST /api/login".
struct PasswordRequest {
  std::string Password;  // "password"
};

// Decode one JSON value from text over the record in `into`. null leaves a text as it is
// and makes an optional flag absent. On error `into` may hold a partial result.
Error DecodeJson(std::string_view text, SlaveAlertsRequest& into);
Error DecodeJson(std::string_view text, AudioTestRequest& into);
Error DecodeJson(std::string_view text, PasswordRequest& into);

}  // namespace orvitane::server
