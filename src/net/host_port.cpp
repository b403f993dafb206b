/*
 * Splits host:port text at its last colon, allowing colons in the host only inside a leading
 * bracket pair, and joins the two parts back into one text.
 */
#include "net/host_port.h"

#include <fmt/format.h>

namespace orvitane::net {

namespace {

Error addrError(std::string_view hostport, std::string_view why) {
  return Error(fmt::format("address {}: {}", hostport, why));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  // This check also catches the empty string before hostport[0] is read.
  if (colon == std::string_view::npos) return addrError(hostport, "missing port in address");
  HostPort hp;
  size_t noOpenFrom = 0;   // no '[' may follow this position
  size_t noCloseFrom = 0;  // no ']' may follow this position
  if (hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return addrError(hostport, "missing ']' in address");
    if (end + 1 == hostport.size()) return addrError(hostport, "missing port in address");
    // "[::1]:80:90" has a colon right after ']' and gives too many colons; "[::1]x:80" gives a
    // missing port.
    if (end + 1 != colon) {
      return addrError(hostport, hostport[end + 1] == ':' ? "too many colons in address"
                                                           : "missing port in address");
    }
    hp.host = std::string(hostport.substr(1, end - 1));
    // From here on, brackets are allowed only at index 0 and at `end`; any other bracket is
    // unexpected.
    noOpenFrom = 1;
    noCloseFrom = end + 1;
  } else {
    hp.host = std::string(hostport.substr(0, colon));
    if (hp.host.find(':') != std::string::npos) {
      return addrError(hostport, "too many colons in address");
    }
  }
  if (hostport.find('[', noOpenFrom) != std::string_view::npos) {
    return addrError(hostport, "unexpected '[' in address");
  }
  if (hostport.find(']', noCloseFrom) != std::string_view::npos) {
    return addrError(hostport, "unexpected ']' in address");
  }
  // The port is not checked, so "host:" gives an empty port.
  hp.port = std::string(hostport.substr(colon + 1));
  return hp;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // Any colon marks an IPv6 host, so "::1" and "80" give "[::1]:80".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace orvitane::net
