// The checks that keep pages of other sites away from the local API. The page and the API
// have no login and may listen on every interface, so:
//  - a request whose Host header names anything but an IP address literal or "localhost" is
//    refused (a foreign name that resolves to this machine is a DNS-rebinding attack);
//  - a request other than GET and HEAD that carries an Origin header naming another origin
//    than the server's own (http://<Host header>, https:// over TLS) is refused (a
//    cross-site form or fetch).
// Command-line clients send no Origin header and keep working; so does the page itself.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace orvitane::server {

inline constexpr std::string_view kErrForeignOrigin = "Anfrage von fremder Herkunft abgelehnt";
inline constexpr std::string_view kErrBadHost = "Unzulässiger Host";

// True when the Host header (absent: nullopt) is acceptable. A request without one (an old
// HTTP/1.0 client) passes: browsers always send it.
bool HostAllowed(std::optional<std::string_view> host);

// True when the request may go on as far as its origin is concerned.
bool OriginAllowed(std::string_view method, std::optional<std::string_view> origin,
                   std::optional<std::string_view> host, bool secure = false);

}  // namespace orvitane::server
