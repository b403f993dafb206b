// One accepted HTTP connection, served start to end on a thread of its own: wait for a
// request, read its header under the header limits, run the handler with a body reader,
// read whatever the handler left of the body (or decide to close), write the answer, and
// go on with the next request on the same connection. The socket's operations run on the
// server's I/O thread (bridged_socket.h), so deadlines and Close reach them.
//
// Why a thread per connection: handlers block (a mail test may take 40 s, a sound test
// plays to its end) and read streamed bodies; each connection on its own thread means one
// slow client or handler delays nobody else. The thread starts with the first request's
// first byte, so connections that only sit open cost none; the number of connections is
// capped by the server, so the number of threads is too.
//
// Every body is read to its end or the connection closes after the answer, so that no
// leftover body byte is ever taken for a request. Closing is lingering: the answer goes
// out, sending ends, and what the client still sends is read and dropped for a moment, so
// that the answer is not lost to a reset.
//
// Thread-safety: Run on the connection's own thread; WhenFirstRequest and Cut on the I/O
// thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

#include "server/internal/bridged_socket.h"
#include "server/connection_limits.h"
#include "server/http_message.h"

namespace orvitane::server {

class Connection {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const HttpHandler& handler,
             const ConnectionLimits& limits);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // On the I/O thread: calls ready(true) when the first request begins to arrive,
  // ready(false) when none came within the idle time or the connection was cut. Until then
  // the connection needs no thread.
  void WhenFirstRequest(std::function<void(bool)> ready) {
    socket_.WhenReadable(BridgedSocket::Clock::now() + limits_.idle, std::move(ready));
  }
  // Serves requests until the client leaves, a limit is hit or the connection is cut.
  void Run();
  // Cuts the connection: Run returns once its handler (if one runs) returns.
  void Cut() { socket_.Cut(); }

 private:
  void lingeringClose();

  BridgedSocket socket_;
  const HttpHandler& handler_;
  const ConnectionLimits limits_;
};

// A complete answer of the server's own (status and a short plain-text body) in wire form,
// with the protective headers and "Connection: close".
std::string StatusAnswer(int status, std::string_view text);

}  // namespace orvitane::server
