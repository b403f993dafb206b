/*
 * Decides whether a request's Host and Origin fields are acceptable. HostAllowed takes a missing
 * Host, an IPv4 address, "localhost" in any letter case, or a bracketed IPv6 literal, each with an
 * optional port of one to five digits. isIPv6Literal checks the IPv6 form by counting groups
 * around at most one "::". OriginAllowed passes GET, HEAD and requests without Origin, and
 * otherwise requires the origin to equal the request's own scheme plus its Host value.
 */
#include "server/internal/guard.h"

#include <cstdint>
#include <string>

#include "common/ascii.h"
#include "net/ipv4.h"

namespace orvitane::server {

namespace {

bool isHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An IPv6 address in text form: eight groups of up to four hex digits, one "::" standing for
// missing groups, the last two groups possibly written as an IPv4 address.
bool isIPv6Literal(std::string_view s) {
  int groups = 0;
  bool gap = false;
  size_t i = 0;
  // A leading "::" is the one allowed gap; any other leading colon, or an empty string, is
  // refused.
  if (s.substr(0, 2) == "::") {
    gap = true;
    i = 2;
  } else if (s.empty() || s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string_view part = s.substr(i, end == std::string_view::npos ? end : end - i);
    if (end == std::string_view::npos && part.find('.') != std::string_view::npos) {
      uint32_t v4 = 0;
      if (!net::ParseIPv4(part, &v4)) return false;
      groups += 2;
      break;
    }
    if (part.empty() || part.size() > 4 || !isHex(part)) return false;
    ++groups;
    if (end == std::string_view::npos) break;
    i = end + 1;
    // A colon straight after a separator makes "::"; a second one in the same address is refused.
    if (i < s.size() && s[i] == ':') {
      if (gap) return false;
      gap = true;
      ++i;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  // "1::2" ends with 2 groups and a gap, which is fewer than 8, so it is accepted; without a gap
  // exactly eight groups must be written.
  return gap ? groups < 8 : groups == 8;
}

bool isPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool HostAllowed(std::optional<std::string_view> host) {
  if (!host) return true;
  std::string_view h = *host;
  // "[::1]:8080" leaves ":8080" after the bracket, which must be a colon and a port; the literal
  // checked is "::1".
  if (!h.empty() && h.front() == '[') {
    size_t end = h.find(']');
    if (end == std::string_view::npos) return false;
    std::string_view rest = h.substr(end + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return isIPv6Literal(h.substr(1, end - 1));
  }
  // The first colon splits off the port, so an unbracketed IPv6 address such as "::1" fails: ":1"
  // is not all digits.
  if (size_t colon = h.find(':'); colon != std::string_view::npos) {
    if (!isPort(h.substr(colon + 1))) return false;
    h = h.substr(0, colon);
  }
  uint32_t v4 = 0;
  return net::ParseIPv4(h, &v4) || EqualFoldAscii(h, "localhost");
}

bool OriginAllowed(std::string_view method, std::optional<std::string_view> origin,
                   std::optional<std::string_view> host, bool secure) {
  if (method == "GET" || method == "HEAD") return true;
  if (!origin) return true;
  if (!host) return false;
  std::string own = secure ? "https://" : "http://";
  own += *host;
  return EqualFoldAscii(*origin, own);
}

}  // namespace orvitane::server
