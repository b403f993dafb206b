/*
 * Wraps a TCP stream, switched to TLS by StartTLS, behind reads and writes that all stop at one
 * deadline. Once the TLS stream is set, every Read and Write goes through it. Plain reads and
 * writes try the socket without blocking and wait for readiness, bounded by deadline_, only when
 * it would block.
 */
#include "alert/internal/conn.h"

#include <utility>

namespace orvitane::alert {

Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& host, uint16_t port,
                                                 MonoTime deadline) {
  auto tcp = net::TcpStream::Connect(host, port, deadline);
  if (!tcp.ok()) return tcp.error();
  return std::unique_ptr<Conn>(new Conn(std::move(*tcp)));
}

Error Conn::StartTLS(const std::string& host, MonoTime deadline) {
  auto tls = net::TlsStream::Handshake(*tcp_, host, deadline);
  if (!tls.ok()) return tls.error();
  tls_ = std::move(*tls);
  return Error();
}

Result<size_t> Conn::Read(char* buf, size_t n) {
  // Past the deadline nothing more is read, even what has already arrived.
  if (MonoClock::now() >= deadline_) return Error(net::kErrTimeout);
  if (tls_) return tls_->Read(buf, n, deadline_);
  for (;;) {
    net::IoStep s = tcp_->TryRead(buf, n);
    if (!s.err.ok()) return s.err;
    if (!s.wouldBlock) {
      // A finished read of zero bytes is the peer's end of stream, never a success.
      if (s.n == 0) return Error(net::kErrConnectionClosed);
      return s.n;
    }
    RETURN_IF_ERROR(tcp_->WaitReadable(deadline_));
  }
}

Error Conn::Write(std::string_view data) {
  if (MonoClock::now() >= deadline_) return Error(net::kErrTimeout);
  if (tls_) return tls_->Write(data, deadline_);
  while (!data.empty()) {
    net::IoStep s = tcp_->TryWrite(data.data(), data.size());
    if (!s.err.ok()) return s.err;
    if (s.wouldBlock) {
      RETURN_IF_ERROR(tcp_->WaitWritable(deadline_));
      continue;
    }
    // A partial write removes only the bytes sent, so the loop goes on with the rest.
    data.remove_prefix(s.n);
  }
  return Error();
}

}  // namespace orvitane::alert
