#include "server/internal/connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <sstream>

namespace orvitane::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Parser = http::request_parser<http::buffer_body>;
using Clock = BridgedSocket::Clock;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long and how much a closing connection still reads and drops.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool carriesBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// True for a header that the parser refused (rather than one that never came whole).
bool refused(const boost::system::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read && ec != http::error::need_more;
}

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
  ParserBody(SyncStream& stream, beast::flat_buffer& buf, Parser& parser, BodyKind kind,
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
        boost::system::error_code ec;
        asio::write(stream_, asio::buffer(kContinue.data(), kContinue.size()), ec);
        if (ec) return fail(ec);
      }
      auto& body = parser_.get().body();
      body.data = out.data();
      body.size = out.size();
      body.more = true;
      boost::system::error_code ec;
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
  Error fail(const boost::system::error_code& ec) {
    failed_ = Error("http: request body cut off: " + ec.message());
    return failed_;
  }

  SyncStream& stream_;
  beast::flat_buffer& buf_;
  Parser& parser_;
  const BodyKind kind_;
  const uint64_t length_;
  const bool expectContinue_;
  bool continued_ = false;
  uint64_t read_ = 0;
  Error failed_;
};

}  // namespace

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

Connection::Connection(asio::ip::tcp::socket socket, const HttpHandler& handler,
                       const ConnectionLimits& limits)
    : socket_(std::move(socket)), handler_(handler), limits_(limits) {}

void Connection::Run() {
  SyncStream stream(socket_, limits_.readWait, limits_.writeWait);
  beast::flat_buffer buf;
  boost::system::error_code ec;
  for (int served = 0; served < limits_.requestsPerConnection; ++served) {
    if (buf.size() == 0) {
      // Idle until the next request begins; a pipelined one is already in the buffer.
      stream.SetDeadline(Clock::now() + limits_.idle);
      size_t n = stream.read_some(buf.prepare(4096), ec);
      if (ec) return;
      buf.commit(n);
    }

    Parser parser;
    parser.header_limit(limits_.headerBytes);
    parser.body_limit(boost::none);  // bodies are bounded by the handlers and by Drain
    stream.SetDeadline(Clock::now() + limits_.headerTime);
    http::read_header(stream, buf, parser, ec);
    stream.ClearDeadline();
    if (ec) {
      std::string answer;
      if (ec == http::error::header_limit) {
        answer = StatusAnswer(431, "Anfragekopf zu groß\n");
      } else if (refused(ec)) {
        answer = StatusAnswer(400, "Ungültige Anfrage\n");
      } else {
        return;  // the client left, was too slow, or the connection was cut
      }
      asio::write(stream, asio::buffer(answer), ec);
      if (!ec) lingeringClose();
      return;
    }

    const auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = TargetPath(req.target);
    for (const auto& field : msg) req.headers.Add(field.name_string(), field.value());

    bool close = !msg.keep_alive() || served + 1 == limits_.requestsPerConnection;
    BodyKind kind = BodyKind::kNone;
    uint64_t length = 0;
    if (parser.chunked()) {
      kind = BodyKind::kChunked;
    } else if (msg.count(http::field::transfer_encoding) > 0) {
      close = true;  // a coding without chunked: the body's end cannot be known
    } else if (boost::optional<uint64_t> cl = parser.content_length(); cl && *cl > 0) {
      kind = BodyKind::kLength;
      length = *cl;
    }
    // Methods without a body get none, even when the client sent one; it is never read.
    bool offered = kind != BodyKind::kNone && carriesBody(req.method);
    if (kind != BodyKind::kNone && !offered) close = true;
    std::optional<std::string_view> expect = req.headers.Get("Expect");
    ParserBody body(stream, buf, parser, offered ? kind : BodyKind::kNone, length,
                    expect && equalFold(*expect, "100-continue"));
    req.body = &body;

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
    if (offered && !body.Drain(limits_.maxDrainBytes)) close = true;
    if (body.failed()) close = true;

    bool head = msg.method() == http::verb::head;
    {
      // Freed before the lingering close: a client slow to close holds no report.
      http::response<WireBody> out = toWire(std::move(res), msg.version(), head, close);
      http::write(stream, out, ec);
    }
    if (ec) return;
    if (close) {
      lingeringClose();
      return;
    }
  }
}

void Connection::lingeringClose() {
  socket_.ShutdownSend();
  Clock::time_point until = Clock::now() + kLingerTime;
  std::array<char, 16 << 10> scratch;
  size_t total = 0;
  while (total < kLingerBytes) {
    BridgedSocket::Outcome o = socket_.Read(asio::buffer(scratch), until);
    if (o.ec) return;
    total += o.bytes;
  }
}

}  // namespace orvitane::server
