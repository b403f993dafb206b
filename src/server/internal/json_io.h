// JSON in and out of the API handlers: the answers (compact JSON with <, > and & escaped,
// one line feed after it), the error envelope {"error": message}, and the reading of a JSON
// request body under the 1 MiB limit. Call on the thread that handles the request.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "server/http_message.h"

namespace orvitane::server {

// The largest JSON request body read.
inline constexpr size_t kMaxJsonBody = 1 << 20;
// The message for a body over that limit.
inline constexpr std::string_view kErrBodyTooLarge = "http: request body too large";

// Answers with the payload as JSON and the given status.
void WriteJSON(Response& res, int status, const Json& payload);
// The same with the JSON text already written (without the closing line feed).
void WriteJSONText(Response& res, int status, sys::BulkString text);
// Answers with the error envelope {"error": message}.
void WriteError(Response& res, int status, std::string_view message);

// Decodes one JSON value of the text into the handler's record (anything after the value is
// ignored).
using JsonDecoder = std::function<Error(std::string_view text)>;

// Reads the body (at most 1 MiB) and decodes it. On failure it has answered 400 with the
// envelope (the reader's message, or "http: request body too large") and returns false.
bool DecodeJSON(Response& res, const Request& req, const JsonDecoder& decode);

}  // namespace orvitane::server
