#include "alert/internal/http_client.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "alert/internal/conn.h"
#include "common/version.h"

namespace orvitane::alert {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// The most of an answer's head that is read; a status line and a few headers need far less.
constexpr uint32_t kMaxAnswerHead = 16 << 10;

// Beast's SyncReadStream and SyncWriteStream over a Conn. Beast sees only an error code; the
// Conn's own error, with its German text, is kept here for the caller.
class ConnStream {
 public:
  explicit ConnStream(Conn& conn) : conn_(conn) {}

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer(*it).size() > 0) {
        first = *it;
        break;
      }
    }
    ec = {};
    if (first.size() == 0) return 0;
    Result<size_t> n = conn_.Read(static_cast<char*>(first.data()), first.size());
    if (n.ok()) return *n;
    // The end of the stream is what Beast needs to tell a cut answer from none.
    if (n.error().Is(net::kErrConnectionClosed)) {
      ec = boost::asio::error::eof;
    } else {
      failed_ = n.error();
      ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    return 0;
  }

  template <typename ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      // Conn writes a buffer whole or fails.
      if (Error err = conn_.Write(std::string_view(static_cast<const char*>(b.data()), b.size()));
          !err.ok()) {
        failed_ = err;
        ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
        return 0;
      }
      return b.size();
    }
    return 0;
  }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <typename ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // The connection's error behind Beast's, or Beast's own in words.
  Error Failure(const error_code& ec) const {
    if (!failed_.ok()) return failed_;
    if (ec == http::error::end_of_stream) return Error(net::kErrConnectionClosed);
    return Error(fmt::format("ungültige HTTP-Antwort ({})", ec.message()));
  }

 private:
  Conn& conn_;
  Error failed_;
};

}  // namespace

Result<int> PostOnce(const HttpPost& post, MonoTime deadline) {
  const config::PushUrl& url = post.url;
  auto conn = Conn::Dial(url.host, url.port, deadline);
  if (!conn.ok()) return Error::Wrap("Verbindung", conn.error());
  if (url.tls) {
    if (Error err = (*conn)->StartTLS(url.host, deadline); !err.ok()) {
      return Error::Wrap("TLS-Verbindung", err);
    }
  }
  (*conn)->SetDeadline(deadline);
  ConnStream stream(**conn);

  http::request<http::string_body> req{http::verb::post, url.target, 11};
  req.set(http::field::host, url.hostHeader);
  req.set(http::field::user_agent, fmt::format("Orvitane/{}", kVersion));
  for (const auto& [name, value] : post.headers) req.set(name, value);
  // One request per connection: the server may close after its answer.
  req.set(http::field::connection, "close");
  req.body() = post.body;
  req.prepare_payload();
  error_code ec;
  http::write(stream, req, ec);
  if (ec) return Error::Wrap("Anfrage senden", stream.Failure(ec));

  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.header_limit(kMaxAnswerHead);
  http::read_header(stream, buffer, answer, ec);
  if (ec) return Error::Wrap("Antwort lesen", stream.Failure(ec));
  return static_cast<int>(answer.get().result_int());
}

}  // namespace orvitane::alert
