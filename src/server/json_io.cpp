#include "server/json_io.h"

#include "server/request_body.h"

namespace orvitane::server {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

}  // namespace

void WriteJSON(httplib::Response& res, int status, const Json& payload) {
  res.status = status;
  res.set_content(DumpJson(payload) + "\n", kJsonType);
}

void WriteError(httplib::Response& res, int status, std::string_view message) {
  Json envelope = Json::object();
  envelope["error"] = std::string(message);
  WriteJSON(res, status, envelope);
}

bool DecodeJSON(httplib::Response& res, const httplib::Request& req,
                const httplib::ContentReader& reader, const JsonDecoder& decode) {
  BodyRead body = ReadBody(req, reader, kMaxJsonBody);
  Error err = decode(body.data);
  if (!err) return true;
  // A value complete within the limit counts even when more follows; one that needs bytes
  // beyond the limit is refused for its size.
  WriteError(res, 400, body.size > kMaxJsonBody ? kErrBodyTooLarge : std::string_view(err.message()));
  return false;
}

}  // namespace orvitane::server
