// One HTTP request and its answer as the route handlers see them: plain values of our own,
// free of the transport, so that handlers can be driven without a socket (a StringBody
// stands in for the connection).
// Thread-safety: a Request and its Response belong to the one thread that handles them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "sys/bulk_memory.h"

namespace orvitane::server {

// Header fields in the order received; names compare without regard to letter case.
class Headers {
 public:
  // The first value of the field, or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
  size_t Count(std::string_view name) const;
  // Replaces every earlier value of the field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

enum class BodyKind { kNone, kLength, kChunked };

// The request body as it arrives. Read blocks for the next bytes.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // How the request frames its body; length is set for kLength.
  virtual BodyKind kind() const = 0;
  virtual uint64_t length() const = 0;
  // Copies the next bytes into buf; 0 at the end of the body. An error means the body cannot
  // be read to its end (cut off, broken framing, too slow); further reads fail as well.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

// A body held in memory, for requests that do not come from a socket.
class StringBody : public BodyReader {
 public:
  StringBody() = default;
  explicit StringBody(std::string data, BodyKind kind = BodyKind::kLength)
      : data_(std::move(data)), kind_(data_.empty() ? BodyKind::kNone : kind) {}
  BodyKind kind() const override { return kind_; }
  uint64_t length() const override { return kind_ == BodyKind::kLength ? data_.size() : 0; }
  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::string data_;
  BodyKind kind_ = BodyKind::kNone;
  size_t pos_ = 0;
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent, e.g. "/api/state?x=1"
  std::string path;    // the target's path, percent escapes decoded
  // The client's address as the connection saw it (IPv4 dotted, other IPv6 in text form);
  // empty for a request that came over no network.
  std::string peer;
  bool secure = false;  // whether the request came over TLS
  Headers headers;
  BodyReader* body = nullptr;  // never null while a handler runs
};

struct Response {
  int status = 200;
  Headers headers;
  sys::BulkString body;  // a state report of many peers is megabytes
};

// Handles one request; runs on the connection's own thread and may block.
using HttpHandler = std::function<void(const Request&, Response&)>;

// The headers that stand on every answer, the server's own error answers included.
void SetProtectiveHeaders(Response& res);

// An absolute-form request target ("http://host:port/path?query", the form proxies are
// sent): its authority and its origin form ("/path?query"; "/" for an empty path). nullopt
// for a target of any other form or scheme.
struct AbsoluteTarget {
  std::string authority;
  std::string originForm;
};
std::optional<AbsoluteTarget> ParseAbsoluteTarget(std::string_view target);

// The path of a request target: the part before "?", with %XX escapes decoded (a broken
// escape stays as written).
std::string TargetPath(std::string_view target);

}  // namespace orvitane::server
