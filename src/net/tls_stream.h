// The client side of a TLS connection over a TcpStream. TLS 1.2 or later; the server's chain
// is verified against the system's trust store and must be valid for the host name or
// address the connection was made to; there is no way to skip the check. SNI carries the
// host name. Linux uses OpenSSL (its default verify paths, which honour SSL_CERT_FILE and
// SSL_CERT_DIR), Windows SChannel with the Windows trusted roots. A failure carries the TLS
// library's or the system's text after "TLS: ".
// One stream belongs to one thread; nothing is shared.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "net/tcp_client.h"

namespace orvitane::net {

class TlsStream {
 public:
  // Performs the handshake over `tcp`, which must outlive the stream; the handshake ends
  // at `deadline` (kErrTimeout).
  static Result<std::unique_ptr<TlsStream>> Handshake(TcpStream& tcp, const std::string& host,
                                                      MonoTime deadline);
  // Shuts down first when that has not been done.
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // At least one byte; the end of the stream is kErrConnectionClosed.
  Result<size_t> Read(char* buf, size_t n, MonoTime deadline);
  Error Write(std::string_view data, MonoTime deadline);

  // Sends close_notify when that is possible without waiting: the connection is closed
  // right after anyway, so the peer's answer is not awaited. Nothing is written after it.
  void Shutdown();

 private:
  struct Impl;  // the platform's TLS state
  TlsStream();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvitane::net
