// The HTTP server of the local page and API: cpp-httplib's request handling on a listener
// and connections of our own, so that
//  - the listener's failure carries the system's reason ("bind: Address already in use"),
//  - Close() cuts the listener and every open connection at once (requests in progress are
//    cut off, idle keep-alive connections end), and
//  - each connection enforces the header limits (5 s, 1 MiB) and the handlers' "close after
//    the answer" (see connection.h).
// Routes, checks and headers are installed by Server (server.h).
// Thread-safety: Listen, then Serve on one thread; Close from any thread at any time, also
// before Serve (Serve then returns at once). Handlers run on the server's worker threads.
#pragma once

#include <httplib.h>

#include <set>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "server/connection.h"

namespace orvitane::server {

class HttpServer : public httplib::Server {
 public:
  HttpServer();
  ~HttpServer() override;

  // Opens the listener on "host:port"; returns the address really bound.
  Result<std::string> Listen(std::string_view addr);
  // Serves until Close. Ok after Close; the error when accepting failed otherwise.
  Error Serve();
  // Closes the listener and every open connection. Idempotent.
  void Close();

 private:
  bool process_and_close_socket(socket_t sock) override;

  Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::set<Connection*> conns_ GUARDED_BY(mu_);
};

}  // namespace orvitane::server
