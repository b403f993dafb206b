/*
 * Reads the session cookie and the bearer token from request headers, and builds the Set-Cookie
 * values that set and expire the cookie. SessionCookieValue scans every Cookie header for the
 * first pair with the session cookie's name. SessionCookie and ExpiredSessionCookie share the same
 * attributes, and add Secure only for requests that came over TLS.
 */
#include "server/internal/credentials.h"

#include <fmt/format.h>

#include "common/ascii.h"

namespace orvitane::server {

namespace {

std::string attributes(bool secure) {
  // HttpOnly keeps page scripts away from the cookie, and SameSite=Strict keeps other sites from
  // sending it.
  return secure ? "; Path=/; HttpOnly; SameSite=Strict; Secure" : "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace

std::string SessionCookieValue(const Headers& headers) {
  for (const auto& [name, value] : headers.all()) {
    if (!EqualFoldAscii(name, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq != std::string_view::npos && TrimBlanks(pair.substr(0, eq)) == kSessionCookie) {
        std::string_view v = TrimBlanks(pair.substr(eq + 1));
        // Example: a pair like ` name = "abc" ` trims to `"abc"` and then unquotes to abc.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
      }
    }
  }
  // Empty when no pair matched; Admit takes an empty value as no session.
  return std::string();
}

std::string SessionCookie(std::string_view id, bool secure) {
  return fmt::format("{}={}{}", kSessionCookie, id, attributes(secure));
}

std::string ExpiredSessionCookie(bool secure) {
  return fmt::format("{}=; Max-Age=0{}", kSessionCookie, attributes(secure));
}

std::optional<std::string_view> BearerToken(const Headers& headers) {
  std::optional<std::string_view> field = headers.Get("Authorization");
  if (!field) return std::nullopt;
  std::string_view v = TrimBlanks(*field);
  constexpr std::string_view kScheme = "bearer";
  // The scheme is matched case-insensitively and must be followed by a space or tab: "Bearer"
  // alone or "Bearerxyz" gives nullopt.
  if (v.size() <= kScheme.size() || !EqualFoldAscii(v.substr(0, kScheme.size()), kScheme) ||
      (v[kScheme.size()] != ' ' && v[kScheme.size()] != '\t')) {
    return std::nullopt;
  }
  // The view points into the headers and lives only as long as they do; "Bearer a b" yields "a b".
  return TrimBlanks(v.substr(kScheme.size()));
}

}  // namespace orvitane::server
