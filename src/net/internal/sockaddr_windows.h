// Socket addresses between the system's structs and the network layer's values, for the
// Windows files of the network layer. Pure functions; safe from any thread.
#pragma once

#include "net/internal/winsock.h"  // first: the other system headers need it

#include "net/internal/ip_address.h"
#include "net/ipv4.h"

namespace orvitane::net {

inline sockaddr_in ToSockaddr(const Endpoint& e) {
  return {.sin_family = AF_INET, .sin_port = htons(e.port),
          .sin_addr = {.S_un = {.S_addr = htonl(e.addr)}}, .sin_zero = {}};
}

inline Endpoint EndpointOf(const sockaddr_in& sa) {
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// SOCKADDR_INET: Windows' own view of a socket address of either family.
inline IpAddress IpAddressOf(const sockaddr& sa) {
  const auto& in = reinterpret_cast<const SOCKADDR_INET&>(sa);
  if (in.si_family == AF_INET) return IpAddress::V4(EndpointOf(in.Ipv4).addr);
  if (in.si_family == AF_INET6) return IpAddress::V6(in.Ipv6.sin6_addr.s6_addr);
  return {};
}

inline uint16_t PortOf(const sockaddr& sa) {
  const auto& in = reinterpret_cast<const SOCKADDR_INET&>(sa);
  return ntohs(in.si_family == AF_INET6 ? in.Ipv6.sin6_port : in.Ipv4.sin_port);
}

}  // namespace orvitane::net
