/*
 * Serves one accepted connection as plain HTTP or as HTTPS on the same port, choosing by the first
 * byte the client sends. The bytes read for that choice are kept: the plain path replays them
 * through a PrefixedChannel, and the TLS path feeds them to the handshake. Both paths end in
 * ServeConnection with the same handler and limits.
 */
#include "server/internal/same_port.h"

#include <boost/asio/buffer.hpp>

#include <exception>
#include <memory>
#include <string>

#include "server/internal/prefixed_channel.h"
#include "server/internal/tls_channel.h"

namespace orvitane::server {

namespace {

using Clock = ByteChannel::Clock;

// As much as a request head usually takes, or a client's first handshake flight.
constexpr size_t kFirstBytes = 4096;

void serve(ByteChannel& socket, const net::TlsServerConfig& tls, const HttpHandler& handler,
           const ConnectionLimits& limits, const ConnectionLog& logError) {
  std::string first(kFirstBytes, '\0');
  ByteChannel::Outcome got =
      socket.Read(boost::asio::buffer(first), Clock::now() + limits.idle);
  // A client that closes, fails or sends nothing within the idle time is dropped without a log
  // entry.
  if (got.ec || got.bytes == 0) return;
  first.resize(got.bytes);

  if (!net::StartsTlsHandshake(static_cast<unsigned char>(first[0]))) {
    PrefixedChannel plain(socket, std::move(first));
    ServeConnection(plain, handler, limits, logError);
    return;
  }
  Result<std::unique_ptr<net::TlsServerSession>> session = net::TlsServerSession::Start(tls);
  if (!session.ok()) {
    ReportConnectionFailure(logError, session.error().message().c_str());
    return;
  }
  TlsChannel secure(socket, std::move(*session));
  // A non-empty error code means the handshake failed or ran out of time, and the connection just
  // ends.
  if (secure.Handshake(first, Clock::now() + limits.handshakeTime)) return;
  ServeConnection(secure, handler, limits, logError);
}

}  // namespace

void ServeHttpOrHttps(ByteChannel& socket, const net::TlsServerConfig& tls,
                      const HttpHandler& handler, const ConnectionLimits& limits,
                      const ConnectionLog& logError) noexcept {
  // An exception leaving a noexcept function would end the process, so every exception becomes a
  // log entry instead.
  try {
    serve(socket, tls, handler, limits, logError);
  } catch (const std::exception& e) {
    ReportConnectionFailure(logError, e.what());
  } catch (...) {
    ReportConnectionFailure(logError, "unbekannte Ausnahme");
  }
}

}  // namespace orvitane::server
