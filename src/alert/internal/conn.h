// One client connection of the mail and push outputs: TCP, optionally upgraded to TLS, with
// one deadline for every read and write. Closed when destroyed. One connection belongs to
// one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "net/tcp_client.h"
#include "net/tls_stream.h"

namespace orvitane::alert {

class Conn {
 public:
  // A plain TCP connection to host:port, made before `deadline`.
  static Result<std::unique_ptr<Conn>> Dial(const std::string& host, uint16_t port,
                                                MonoTime deadline);

  // Switches to TLS for `host`; the handshake must end before `deadline`.
  Error StartTLS(const std::string& host, MonoTime deadline);
  bool Encrypted() const { return tls_ != nullptr; }

  // The limit of every later read and write.
  void SetDeadline(MonoTime deadline) { deadline_ = deadline; }
  MonoTime Deadline() const { return deadline_; }

  // At least one byte; the end of the stream is net::kErrConnectionClosed.
  Result<size_t> Read(char* buf, size_t n);
  Error Write(std::string_view data);

 private:
  explicit Conn(std::unique_ptr<net::TcpStream> tcp) : tcp_(std::move(tcp)) {}

  // Declared first so that the TLS stream, which uses it, is destroyed before it.
  std::unique_ptr<net::TcpStream> tcp_;
  std::unique_ptr<net::TlsStream> tls_;
  MonoTime deadline_ = MonoTime::max();
};

}  // namespace orvitane::alert
