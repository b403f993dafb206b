#include "server/internal/exchange.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>

#include "common/ascii.h"

namespace orvitane::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = ByteChannel::Clock;
using ErrorCode = boost::system::error_code;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long and how much a closing connection still reads and drops.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
// Beast's field table keeps a name or a value in at most 64 KiB, its size field and two
// bytes of separator included, and throws on a longer one.
constexpr size_t kMaxFieldBytes = std::numeric_limits<uint16_t>::max() - 2;

bool carriesBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// True for a header that the parser refused (rather than one that never came whole).
bool refused(const ErrorCode& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read && ec != http::error::need_more;
}

// The parser of a request head and body. A field too long for Beast's table is refused
// rather than thrown: in the head as a head over the limit, in a chunked body's trailer as
// a malformed body.
class RequestParser : public http::request_parser<http::buffer_body> {
 private:
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     ErrorCode& ec) override {
    if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = is_header_done() ? http::error::bad_field : http::error::header_limit;
      return;
    }
    get().insert(name, nameText, value);
  }
};

// The body type of every answer: the response's own string, moved, never copied.
using WireBody = http::basic_string_body<char, std::char_traits<char>, sys::BulkAllocator<char>>;

http::response<WireBody> toWire(Response&& res, unsigned version, bool head, bool close) {
  http::response<WireBody> out{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers.all()) out.insert(name, value);
  out.content_length(res.body.size());
  if (!head) out.body() = std::move(res.body);
  out.keep_alive(!close);
  return out;
}

// The body of the request being handled, read from the connection as the handler asks.
class ParserBody : public BodyReader {
 public:
  ParserBody(SyncStream& stream, beast::flat_buffer& buf, RequestParser& parser, BodyKind kind,
             uint64_t length, bool expectContinue)
      : stream_(stream), buf_(buf), parser_(parser), kind_(kind), length_(length),
        expectContinue_(expectContinue) {}

  BodyKind kind() const override { return kind_; }
  uint64_t length() const override { return length_; }

  Result<size_t> Read(std::span<char> out) override {
    if (kind_ == BodyKind::kNone || out.empty()) return size_t{0};
    if (!failed_.ok()) return failed_;
    for (;;) {
      if (parser_.is_done()) return size_t{0};
      if (expectContinue_ && !continued_) {
        // The client waits for this before it sends the body.
        continued_ = true;
        ErrorCode ec;
        asio::write(stream_, asio::buffer(kContinue.data(), kContinue.size()), ec);
        if (ec) return fail(ec);
      }
      auto& body = parser_.get().body();
      body.data = out.data();
      body.size = out.size();
      body.more = true;
      ErrorCode ec;
      http::read_some(stream_, buf_, parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      size_t n = out.size() - body.size;
      read_ += n;
      if (ec) {
        Error err = fail(ec);
        if (n > 0) return n;  // the failure comes with the next read
        return err;
      }
      if (n > 0) return n;
    }
  }

  // Reads and drops the rest of the body; false when it cannot be read to its end within
  // `max` body bytes in all.
  bool Drain(uint64_t max) {
    if (kind_ == BodyKind::kNone) return parser_.is_done();
    // A client waiting for "100 Continue" sends nothing unless asked: no body to drain,
    // but also no way to tell where its next request would begin.
    if (expectContinue_ && !continued_) return false;
    if (kind_ == BodyKind::kLength && length_ > max) return false;
    std::array<char, 16 << 10> scratch;
    for (;;) {
      Result<size_t> n = Read(scratch);
      if (!n.ok()) return false;
      if (*n == 0) return true;
      if (read_ > max) return false;
    }
  }

  bool failed() const { return !failed_.ok(); }

 private:
  Error fail(const ErrorCode& ec) {
    failed_ = Error("http: request body cut off: " + ec.message());
    return failed_;
  }

  SyncStream& stream_;
  beast::flat_buffer& buf_;
  RequestParser& parser_;
  const BodyKind kind_;
  const uint64_t length_;
  const bool expectContinue_;
  bool continued_ = false;
  uint64_t read_ = 0;
  Error failed_;
};

// The request as the handler sees it. An absolute-form target is served as its origin form,
// and its authority stands for the Host field, which a server must then ignore.
Request requestOf(const http::request<http::buffer_body>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  for (const auto& field : msg) req.headers.Add(field.name_string(), field.value());
  std::string_view target(msg.target().data(), msg.target().size());
  if (std::optional<AbsoluteTarget> absolute = ParseAbsoluteTarget(target)) {
    req.target = std::move(absolute->originForm);
    req.headers.Set("Host", absolute->authority);
  } else {
    req.target = std::string(target);
  }
  req.path = TargetPath(req.target);
  return req;
}

// How the body of a request is read, and whether the connection can carry on after it.
struct BodyPlan {
  BodyKind kind = BodyKind::kNone;  // as the handler sees it
  uint64_t length = 0;
  bool offered = false;  // the handler may read a body
  bool close = false;
};

BodyPlan planBody(const RequestParser& parser, const Request& req) {
  const auto& msg = parser.get();
  BodyPlan plan;
  plan.close = !msg.keep_alive();
  BodyKind sent = BodyKind::kNone;
  if (parser.chunked()) {
    sent = BodyKind::kChunked;
  } else if (msg.count(http::field::transfer_encoding) > 0) {
    plan.close = true;  // a coding without chunked: the body's end cannot be known
  } else if (boost::optional<uint64_t> cl = parser.content_length(); cl && *cl > 0) {
    sent = BodyKind::kLength;
    plan.length = *cl;
  }
  // Methods without a body get none, even when the client sent one; it is never read.
  plan.offered = sent != BodyKind::kNone && carriesBody(req.method);
  if (sent != BodyKind::kNone && !plan.offered) plan.close = true;
  plan.kind = plan.offered ? sent : BodyKind::kNone;
  return plan;
}

class Exchange {
 public:
  Exchange(ByteChannel& channel, const HttpHandler& handler, const ConnectionLimits& limits)
      : channel_(channel), handler_(handler), limits_(limits),
        stream_(channel, limits.readWait, limits.writeWait) {}

  void Run() {
    for (int served = 0; served < limits_.requestsPerConnection; ++served) {
      RequestParser parser;
      if (!readHead(parser)) return;
      bool last = served + 1 == limits_.requestsPerConnection;
      if (!serve(parser, last)) return;
    }
  }

 private:
  // Waits for the next request and reads its head. False when the connection ends here:
  // the client left or was too slow, or its head was refused and answered.
  bool readHead(RequestParser& parser) {
    ErrorCode ec;
    if (buf_.size() == 0) {
      // Idle until the next request begins; a pipelined one is already in the buffer.
      stream_.SetDeadline(Clock::now() + limits_.idle);
      size_t n = stream_.read_some(buf_.prepare(4096), ec);
      if (ec) return false;
      buf_.commit(n);
    }
    parser.header_limit(limits_.headerBytes);
    parser.body_limit(boost::none);  // bodies are bounded by the handlers and by Drain
    stream_.SetDeadline(Clock::now() + limits_.headerTime);
    http::read_header(stream_, buf_, parser, ec);
    stream_.ClearDeadline();
    if (ec == http::error::header_limit) {
      refuse(431, "Anfragekopf zu groß\n");
      return false;
    }
    // Two Host fields leave open which server is meant.
    if ((ec && refused(ec)) || (!ec && parser.get().count(http::field::host) > 1)) {
      refuse(400, "Ungültige Anfrage\n");
      return false;
    }
    return !ec;
  }

  // Serves the request whose head the parser holds. False when the connection ends.
  bool serve(RequestParser& parser, bool last) {
    Request req = requestOf(parser.get());
    req.peer = channel_.PeerAddress();
    req.secure = channel_.Secure();
    BodyPlan plan = planBody(parser, req);
    std::optional<std::string_view> expect = req.headers.Get("Expect");
    ParserBody body(stream_, buf_, parser, plan.kind, plan.length,
                    expect && EqualFoldAscii(*expect, "100-continue"));
    req.body = &body;

    bool close = plan.close || last;
    Response res = callHandler(req, close);
    if (plan.offered && !body.Drain(limits_.maxDrainBytes)) close = true;
    if (body.failed()) close = true;
    return answer(std::move(res), parser.get().version(),
                  parser.get().method() == http::verb::head, close);
  }

  Response callHandler(const Request& req, bool& close) {
    Response res;
    try {
      handler_(req, res);
    } catch (...) {
      res = Response{};
      res.status = 500;
      SetProtectiveHeaders(res);
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      res.body = "interner Fehler\n";
      close = true;
    }
    return res;
  }

  // Writes the answer; false when the connection ends with it.
  bool answer(Response&& res, unsigned version, bool head, bool close) {
    ErrorCode ec;
    {
      // Freed before the lingering close: a client slow to close holds no report.
      http::response<WireBody> out = toWire(std::move(res), version, head, close);
      http::write(stream_, out, ec);
    }
    if (ec) return false;
    if (close) lingeringClose();
    return !close;
  }

  void refuse(int status, std::string_view text) {
    std::string answer = StatusAnswer(status, text);
    ErrorCode ec;
    asio::write(stream_, asio::buffer(answer), ec);
    if (!ec) lingeringClose();
  }

  void lingeringClose() {
    channel_.ShutdownSend();
    Clock::time_point until = Clock::now() + kLingerTime;
    std::array<char, 16 << 10> scratch;
    size_t total = 0;
    while (total < kLingerBytes) {
      ByteChannel::Outcome o = channel_.Read(asio::buffer(scratch), until);
      if (o.ec) return;
      total += o.bytes;
    }
  }

  ByteChannel& channel_;
  const HttpHandler& handler_;
  const ConnectionLimits& limits_;
  SyncStream stream_;
  beast::flat_buffer buf_;
};

}  // namespace

void ReportConnectionFailure(const ConnectionLog& logError, const char* what) noexcept {
  if (!logError) return;
  try {
    logError(std::string("Verbindung zur GUI wegen eines internen Fehlers geschlossen: ") + what);
  } catch (...) {
    // Nothing is left to tell it to.
  }
}

void ServeConnection(ByteChannel& channel, const HttpHandler& handler,
                     const ConnectionLimits& limits, const ConnectionLog& logError) noexcept {
  try {
    Exchange(channel, handler, limits).Run();
  } catch (const std::exception& e) {
    ReportConnectionFailure(logError, e.what());
  } catch (...) {
    ReportConnectionFailure(logError, "unbekannte Ausnahme");
  }
}

std::string StatusAnswer(int status, std::string_view text) {
  Response res;
  res.status = status;
  SetProtectiveHeaders(res);
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.body.assign(text);
  std::ostringstream wire;
  wire << toWire(std::move(res), 11, false, true);
  return wire.str();
}

}  // namespace orvitane::server
