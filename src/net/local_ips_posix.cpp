/*
 * POSIX detection for LocalIPv4s. The outbound address is the local name of a UDP socket connected
 * towards kOutboundProbe, and the interface addresses come from getifaddrs. Both go to
 * OrderLocalIPv4s, which copes with either one being empty.
 */
#include <ifaddrs.h>
#include <unistd.h>

#include "net/internal/sockaddr_posix.h"
#include "net/local_ips.h"

namespace orvitane::net {

namespace {

// The address the system would send from towards the internet.
std::optional<uint32_t> outboundIPv4() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in to = ToSockaddr(kOutboundProbe);
  std::optional<uint32_t> out;
  // Connecting a UDP socket makes the system pick a route and a source address, which getsockname
  // then reads. Any failed step leaves `out` empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      out = IPv4Of(IpAddressOf(reinterpret_cast<const sockaddr&>(local)));
    }
  }
  ::close(fd);
  return out;
}

std::vector<uint32_t> interfaceIPv4s() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    // Only entries for which IPv4Of yields a value are kept.
    if (auto a = IPv4Of(IpAddressOf(*i->ifa_addr))) out.push_back(*a);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::vector<std::string> LocalIPv4s() { return OrderLocalIPv4s(outboundIPv4(), interfaceIPv4s()); }

}  // namespace orvitane::net
