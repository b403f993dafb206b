/*
 * Builds the display list of this machine's IPv4 addresses from one outbound address and the
 * interface addresses; the platform files detect both.
 */
#include "net/local_ips.h"

#include <algorithm>
#include <set>

#include "net/udp_socket.h"

namespace orvitane::net {

bool IsLoopbackOrLinkLocal(uint32_t addr) {
  return (addr >> 24) == 127 || (addr >> 16) == 0xA9FE;
}

std::vector<std::string> OrderLocalIPv4s(std::optional<uint32_t> outbound,
                                         const std::vector<uint32_t>& interfaces) {
  std::set<std::string> taken;
  std::string primary;
  if (outbound && !IsLoopbackOrLinkLocal(*outbound)) {
    primary = IPv4Text(*outbound);
    // The primary goes into `taken` too, so an interface equal to the outbound address is listed
    // only once.
    taken.insert(primary);
  }
  std::vector<std::string> rest;
  for (uint32_t a : interfaces) {
    if (IsLoopbackOrLinkLocal(a)) continue;
    std::string text = IPv4Text(a);
    if (!taken.insert(text).second) continue;
    rest.push_back(std::move(text));
  }
  // Plain byte order, as the page shows them: 10.0.0.10 before 10.0.0.9.
  std::sort(rest.begin(), rest.end());
  std::vector<std::string> out;
  if (!primary.empty()) out.push_back(primary);
  out.insert(out.end(), rest.begin(), rest.end());
  // Applies when both inputs were empty or held only loopback and link-local addresses.
  if (out.empty()) out.push_back("127.0.0.1");
  return out;
}

}  // namespace orvitane::net
