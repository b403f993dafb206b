// The HTTP/1.1 server of the local page and API, on Boost.Beast over Boost.Asio.
//
// Design: one I/O thread (the one that calls Serve) runs every socket operation, the
// accept loop and the timers; a connection waits there for its first request, and is then
// served on a thread of its own (connection.h), whose reads and writes are handed to the
// I/O thread and waited for.
// So a handler that blocks, a slow client or an idle keep-alive connection holds only its
// own thread, every wait has a deadline, and Close reaches every socket from one place.
// Connection threads are owned by the server and joined when their connection ends.
//
//  - The listener's failure carries the system's reason ("bind: Address already in use").
//  - At most `maxConnections` connections are served at once; one more is answered 503 and
//    closed, never left waiting.
//  - Accept errors that pass (a client gone before it was accepted, no buffers or
//    descriptors for a moment) are retried after a short, growing pause and logged once per
//    run of failures; any other accept error ends Serve with that error.
//  - With a TLS config, HTTPS and HTTP share the port: the first byte of a connection says
//    which it speaks.
//  - Close cuts the listener and every open connection at once; requests in progress are
//    cut off, not drained, and Serve returns once their handlers have returned.
//
// Thread-safety: Listen, then Serve on one thread; Close from any thread at any time, also
// before Serve (Serve then returns at once). The handler runs on connection threads, many
// at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "net/tls_server.h"
#include "server/connection_limits.h"
#include "server/http_message.h"

namespace orvitane::server {

class HttpServer {
 public:
  struct Options {
    ConnectionLimits limits;
    size_t maxConnections = 512;
    // Where the server reports its own failures (a run of accept failures, a connection
    // ended by an unexpected failure); standard error when empty. Called from the I/O thread
    // and from connection threads.
    std::function<void(std::string_view)> log;
    // Asked before every accept; an error it returns stands for what that accept returned
    // (no accept is made then). Lets tests inject listener faults.
    std::function<std::error_code()> acceptFault;
    // HTTPS on the same port as HTTP: a connection that begins with a TLS handshake is served
    // over TLS with this certificate, any other as plain HTTP. None: plain HTTP only.
    std::shared_ptr<const net::TlsServerConfig> tls;
  };

  explicit HttpServer(HttpHandler handler);
  HttpServer(HttpHandler handler, Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener on "host:port"; returns the address really bound.
  Result<std::string> Listen(std::string_view addr) EXCLUDES(mu_);
  // Serves until Close. Ok after Close; the error when accepting failed otherwise.
  Error Serve() EXCLUDES(mu_);
  // Closes the listener and every open connection. Idempotent.
  void Close() EXCLUDES(mu_);
  // Whether the I/O thread runs a task handed to it within `wait`: false while it is stuck
  // (or does not serve yet, or no more). For a service manager's watchdog; any thread.
  bool Responsive(std::chrono::nanoseconds wait);

 private:
  class Impl;

  Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvitane::server
