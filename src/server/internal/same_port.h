// HTTP and HTTPS on one port: the first byte of a connection says which. A connection that
// begins with a TLS handshake record is served over TLS (tls_channel.h), any other as plain
// HTTP with its first bytes given back (prefixed_channel.h).
//
// A handshake that fails ends the connection without a log line: garbage, plain text after
// the handshake byte, a client that stalls past the handshake time or leaves are the
// client's doing, and a browser that does not trust the certificate gives up in the same
// way on every visit. A failure of the server's own is logged once, as in exchange.h.
//
// Thread-safety: one connection's thread; the config and the handler are shared.
#pragma once

#include "net/tls_server.h"
#include "server/connection_limits.h"
#include "server/http_message.h"
#include "server/internal/byte_channel.h"
#include "server/internal/exchange.h"

namespace orvitane::server {

// Waits for the first bytes no longer than the idle time, then serves the connection over TLS
// or as plain HTTP until it ends. Never throws.
void ServeHttpOrHttps(ByteChannel& socket, const net::TlsServerConfig& tls,
                      const HttpHandler& handler, const ConnectionLimits& limits,
                      const ConnectionLog& logError) noexcept;

}  // namespace orvitane::server
