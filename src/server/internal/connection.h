// One accepted HTTP connection: it waits for its first request on the server's I/O thread,
// then is served start to end on a thread of its own (exchange.h). The socket's operations
// run on the I/O thread (bridged_socket.h), so deadlines and Close reach them.
//
// Why a thread per connection: handlers block (a mail test may take 40 s, a sound test
// plays to its end) and read streamed bodies; each connection on its own thread means one
// slow client or handler delays nobody else. The thread starts with the first request's
// first byte, so connections that only sit open cost none; the number of connections is
// capped by the server, so the number of threads is too.
//
// With a TLS config, the connection's first byte decides between HTTPS and HTTP
// (same_port.h); without one it is served as plain HTTP.
//
// Thread-safety: Run on the connection's own thread; WhenFirstRequest and Cut on the I/O
// thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>

#include "server/connection_limits.h"
#include "server/http_message.h"
#include "server/internal/bridged_socket.h"
#include "server/internal/exchange.h"
#include "server/internal/same_port.h"

namespace orvitane::server {

class Connection {
 public:
  // handler, logError and tls (null: plain HTTP only) must outlive the connection.
  Connection(boost::asio::ip::tcp::socket socket, const HttpHandler& handler,
             const ConnectionLimits& limits, const ConnectionLog& logError,
             const net::TlsServerConfig* tls)
      : socket_(std::move(socket)), handler_(handler), limits_(limits), logError_(logError),
        tls_(tls) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // On the I/O thread: calls ready(true) when the first request begins to arrive,
  // ready(false) when none came within the idle time or the connection was cut. Until then
  // the connection needs no thread.
  void WhenFirstRequest(std::function<void(bool)> ready) {
    socket_.WhenReadable(BridgedSocket::Clock::now() + limits_.idle, std::move(ready));
  }
  // Serves requests until the client leaves, a limit is hit or the connection is cut.
  void Run() {
    if (tls_ != nullptr) {
      ServeHttpOrHttps(socket_, *tls_, handler_, limits_, logError_);
    } else {
      ServeConnection(socket_, handler_, limits_, logError_);
    }
  }
  // Cuts the connection: Run returns once its handler (if one runs) returns.
  void Cut() { socket_.Cut(); }

 private:
  BridgedSocket socket_;
  const HttpHandler& handler_;
  const ConnectionLimits limits_;
  const ConnectionLog& logError_;
  const net::TlsServerConfig* const tls_;
};

}  // namespace orvitane::server
