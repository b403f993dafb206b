#include "server/http_server.h"

#include <cerrno>
#include <chrono>

#include "server/listener.h"

namespace orvitane::server {

namespace {

constexpr auto kHeaderTime = std::chrono::seconds(5);
constexpr uint64_t kHeaderBytes = 1 << 20;
constexpr size_t kKeepAliveRequests = 100;

std::chrono::milliseconds span(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

}  // namespace

HttpServer::HttpServer() {
  set_read_timeout(5);
  set_keep_alive_timeout(5);
  set_keep_alive_max_count(kKeepAliveRequests);
}

HttpServer::~HttpServer() { Close(); }

Result<std::string> HttpServer::Listen(std::string_view addr) {
  Result<Listener> l = OpenListener(addr);
  if (!l.ok()) return l.error();
  MutexLock lock(mu_);
  if (closed_) {
    CloseSocket(l->fd);
    return Error("server closed");
  }
  svr_sock_ = l->fd;
  return l->address;
}

Error HttpServer::Serve() {
  bool ok = listen_after_bind();
  int err = errno;
  MutexLock lock(mu_);
  if (ok || closed_) return Error();
  return Error::Wrap("accept", Error::FromErrno(err));
}

void HttpServer::Close() {
  int listener;
  {
    MutexLock lock(mu_);
    closed_ = true;
    for (Connection* c : conns_) c->Shutdown();
    listener = svr_sock_.exchange(INVALID_SOCKET);
  }
  CloseSocket(listener);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Connection conn(sock, Connection::Timeouts{span(read_timeout_sec_, read_timeout_usec_),
                                             span(write_timeout_sec_, write_timeout_usec_)});
  bool registered = false;
  {
    MutexLock lock(mu_);
    if (!closed_) {
      conns_.insert(&conn);
      registered = true;
    }
  }
  bool ret = false;
  if (registered) {
    Connection::Scope scope(&conn);
    size_t left = keep_alive_max_count_;
    while (left > 0 && conn.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) {
      conn.BeginRequest(kHeaderBytes, kHeaderTime);
      bool connectionClosed = false;
      ret = process_request(conn, left == 1, connectionClosed, nullptr);
      if (!ret || connectionClosed || conn.closeAfterAnswer()) break;
      --left;
    }
    MutexLock lock(mu_);
    conns_.erase(&conn);
  }
  CloseSocket(sock);
  return ret;
}

}  // namespace orvitane::server
