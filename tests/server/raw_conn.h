// A raw TCP connection to the server under test, for requests and timings that no
// well-behaved client produces: partial headers, short bodies, pipelined requests.
// Loopback only. One RawConn per thread.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "server/http_client.h"

namespace orvitane::server::testing {

class RawConn {
 public:
  // Reads give up after waitSeconds.
  explicit RawConn(int port, int waitSeconds = 30)
      : fd_(httpclient::connectTo("127.0.0.1", port, waitSeconds)) {}
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes) { return httpclient::sendAll(fd_, bytes); }
  // The client sends no more.
  void EndSending() { ::shutdown(fd_, SHUT_WR); }

  // Reads one whole answer (header and Content-Length bytes of body); the raw bytes, or what
  // came before the connection ended.
  std::string ReadAnswer() {
    for (;;) {
      size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::optional<httpclient::Response> r = httpclient::parseResponse(buf_, true);
        size_t length = 0;
        if (r && !r->get_header_value("Content-Length").empty()) {
          length = std::stoul(r->get_header_value("Content-Length"));
        }
        if (r && r->status == 100) length = 0;
        if (buf_.size() >= end + 4 + length) {
          std::string answer = buf_.substr(0, end + 4 + length);
          buf_.erase(0, answer.size());
          return answer;
        }
      }
      if (!fill()) {
        std::string rest = std::move(buf_);
        buf_.clear();
        return rest;
      }
    }
  }

  // True when the server has closed the connection (and sent nothing more).
  bool ClosedByServer() {
    if (!buf_.empty()) return false;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    char tmp[16384];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

}  // namespace orvitane::server::testing
