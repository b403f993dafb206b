// The requests of one connection, served one after another over a ByteChannel: read the
// head under the header limits, choose how the body is framed, run the handler with a body
// reader, read whatever the handler left of the body (or decide to close), answer, and go on
// with the next request.
//
// Every body is read to its end or the connection closes after the answer, so that no
// leftover body byte is ever taken for a request. Closing is lingering: the answer goes
// out, sending ends, and what the client still sends is read and dropped for a moment, so
// that the answer is not lost to a reset.
//
// A request the parser refuses is answered by the server itself and the connection closes:
// 431 for a head over the limits (a single field of more than 64 KiB included), 400 for any
// other malformed head and for two Host fields. A handler that throws gets 500. Any other
// failure on the way out of here ends the connection and is reported once through logError;
// nothing is thrown.
//
// Thread-safety: one connection's thread; the handler may run on many connections at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/connection_limits.h"
#include "server/http_message.h"
#include "server/internal/byte_channel.h"

namespace orvitane::server {

// Where the connection reports a failure that ended it; may be called from any connection's
// thread.
using ConnectionLog = std::function<void(std::string_view)>;

// Serves requests until the client leaves, a limit is hit or the channel fails. Never throws.
void ServeConnection(ByteChannel& channel, const HttpHandler& handler,
                     const ConnectionLimits& limits, const ConnectionLog& logError) noexcept;

// Reports once through logError that an unexpected failure (`what`) ended a connection.
// Never throws.
void ReportConnectionFailure(const ConnectionLog& logError, const char* what) noexcept;

// A complete answer of the server's own (status and a short plain-text body) in wire form,
// with the protective headers and "Connection: close".
std::string StatusAnswer(int status, std::string_view text);

}  // namespace orvitane::server
