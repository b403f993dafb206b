#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "net/local_ips.h"

namespace orvitane::net {

namespace {

// The IPv4 form of a socket address: a plain IPv4 address or an IPv4-mapped IPv6 one.
std::optional<uint32_t> ipv4Of(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kPrefix, sizeof kPrefix) != 0) return std::nullopt;
    return (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
  }
  return std::nullopt;
}

// The address the system would send from towards the internet. Connecting a UDP socket
// only picks the route; no datagram leaves the machine.
std::optional<uint32_t> outboundIPv4() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  to.sin_addr.s_addr = htonl(0x08080808);  // 8.8.8.8
  std::optional<uint32_t> out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      out = ipv4Of(reinterpret_cast<sockaddr*>(&local));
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
    if (auto a = ipv4Of(i->ifa_addr)) out.push_back(*a);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::vector<std::string> LocalIPv4s() { return OrderLocalIPv4s(outboundIPv4(), interfaceIPv4s()); }

}  // namespace orvitane::net
