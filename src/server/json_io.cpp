#include "server/internal/json_io.h"

#include "server/internal/request_body.h"

namespace orvitane::server {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

}  // namespace

void WriteJSON(Response& res, int status, const Json& payload) {
  const std::string text = DumpJson(payload);
  WriteJSONText(res, status, sys::BulkString(text.data(), text.size()));
}

void WriteJSONText(Response& res, int status, sys::BulkString text) {
  res.status = status;
  res.headers.Set("Content-Type", kJsonType);
  text += '\n';
  res.body = std::move(text);
}

void WriteError(Response& res, int status, std::string_view message) {
  Json envelope = Json::object();
  envelope["error"] = std::string(message);
  WriteJSON(res, status, envelope);
}

bool DecodeJSON(Response& res, const Request& req, const JsonDecoder& decode) {
  BodyRead body = ReadBody(*req.body, kMaxJsonBody);
  Error err = decode(body.data);
  // A value that reads is still refused when the body around it broke (a bad chunk or
  // trailer): the request as a whole is not what the client meant to send.
  if (err.ok() && !body.complete) err = body.error;
  if (err.ok()) return true;
  // A value complete within the limit counts even when more follows; one that needs bytes
  // beyond the limit is refused for its size.
  WriteError(res, 400, body.size > kMaxJsonBody ? kErrBodyTooLarge : std::string_view(err.message()));
  return false;
}

}  // namespace orvitane::server
