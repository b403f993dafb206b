/*
 * Windows name resolution for LookupIPv4. GetAddrInfoW with any family returns every address in
 * the resolver's order.
 */
#include "net/internal/lookup_rules.h"
#include "net/internal/resolver_error.h"
#include "net/internal/sockaddr_windows.h"

namespace orvitane::net {

Result<std::vector<IpAddress>> ResolveName(const std::string& name, std::string_view context) {
  // Winsock must be started before GetAddrInfoW.
  EnsureWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* list = nullptr;
  // GetAddrInfoW takes wide text, so the name goes through Wide.
  int rc = ::GetAddrInfoW(Wide(name).c_str(), nullptr, &hints, &list);
  // The return code is itself the Winsock error, so no separate error number is passed.
  if (rc != 0) return ResolverError(context, rc, 0);
  std::vector<IpAddress> out;
  for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
    out.push_back(IpAddressOf(*ai->ai_addr));
  }
  ::FreeAddrInfoW(list);
  return out;
}

}  // namespace orvitane::net
