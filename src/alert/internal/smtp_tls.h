// The TLS client side of a mail connection, over a net::TcpStream. TLS 1.2 or later; the
// server's chain is verified against the system's trust store and must be valid for the
// host name or address the connection was made to; there is no way to skip the check. SNI
// carries the host name. Linux uses OpenSSL (its default verify paths, which honour
// SSL_CERT_FILE and SSL_CERT_DIR), Windows SChannel with the Windows trusted roots.
// One session belongs to one thread; nothing is shared.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/tcp_client.h"
#include "common/clock.h"
#include "common/error.h"

namespace orvitane::alert {

class TlsSession {
 public:
  // Performs the handshake over `tcp`, which must outlive the session; the handshake ends
  // at `deadline` (net::kErrTimeout).
  static Result<std::unique_ptr<TlsSession>> Handshake(net::TcpStream& tcp, const std::string& host,
                                                       MonoTime deadline);
  // Sends close_notify when that is possible without waiting.
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // At least one byte; the end of the stream is net::kErrConnectionClosed.
  Result<size_t> Read(char* buf, size_t n, MonoTime deadline);
  Error Write(std::string_view data, MonoTime deadline);

 private:
  struct Impl;  // the platform's TLS state
  TlsSession();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvitane::alert
