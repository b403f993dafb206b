/*
 * POSIX name resolution for LookupIPv4. getaddrinfo with any family returns every address in the
 * resolver's own order, turned into IpAddress values.
 */
#include <netdb.h>

#include <cerrno>

#include "net/internal/lookup_rules.h"
#include "net/internal/resolver_error.h"
#include "net/internal/sockaddr_posix.h"

namespace orvitane::net {

Result<std::vector<IpAddress>> ResolveName(const std::string& name, std::string_view context) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing one socket type keeps an address from appearing once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  // errno is passed along because it explains EAI_SYSTEM failures.
  if (rc != 0) return ResolverError(context, rc, errno);
  std::vector<IpAddress> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    out.push_back(IpAddressOf(*ai->ai_addr));
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace orvitane::net
