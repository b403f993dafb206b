// The small JSON request bodies of the API and their tolerant reading: one JSON value
// (anything after it is ignored), keys matched without regard to letter case (an exact match
// preferred), unknown keys ignored, later duplicates winning; a value of the wrong type is
// an error. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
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

// Body of "POST /api/mute".
struct MuteRequest {
  std::string Peer;                   // "peer"; empty: the whole program
  std::optional<int64_t> Minutes;     // "minutes"
  std::optional<int64_t> Until;       // "until", Unix ms
  std::optional<bool> UntilOnline;    // "untilOnline"
};

// Body of "POST /api/ack".
struct AckRequest {
  std::string Peer;  // "peer"
};

// Decode one JSON value from text over the record in `into`. null leaves a text as it is
// and makes an optional flag or number absent; a number must be a whole one. On error `into` may hold a partial result.
Error DecodeJson(std::string_view text, SlaveAlertsRequest& into);
Error DecodeJson(std::string_view text, AudioTestRequest& into);
Error DecodeJson(std::string_view text, PasswordRequest& into);
Error DecodeJson(std::string_view text, MuteRequest& into);
Error DecodeJson(std::string_view text, AckRequest& into);

}  // namespace orvitane::server
