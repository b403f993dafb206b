// What a remote client shows to be let in: the session cookie of a browser that logged in,
// or the bearer token of a machine. Parsing and the cookie's attributes.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http_message.h"

namespace orvitane::server {

inline constexpr std::string_view kSessionCookie = "orvitane_session";

// The session cookie's value from the Cookie fields; empty when there is none.
std::string SessionCookieValue(const Headers& headers);

// The Set-Cookie value that hands out session `id`: HttpOnly, SameSite=Strict, Path=/, and
// Secure when the login came over TLS. No expiry: the browser drops it when it closes, the
// server after 12 idle hours.
std::string SessionCookie(std::string_view id, bool secure);
// The Set-Cookie value that makes the browser forget the session.
std::string ExpiredSessionCookie(bool secure);

// The token of "Authorization: Bearer <token>" (the scheme in any letter case); nullopt
// without such a field.
std::optional<std::string_view> BearerToken(const Headers& headers);

}  // namespace orvitane::server
