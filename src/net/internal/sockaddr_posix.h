// Socket addresses between the system's structs and the network layer's values, for the
// POSIX files of the network layer. Pure functions; safe from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/internal/ip_address.h"
#include "net/ipv4.h"

namespace orvitane::net {

inline sockaddr_in ToSockaddr(const Endpoint& e) {
  return {.sin_family = AF_INET, .sin_port = htons(e.port), .sin_addr = {.s_addr = htonl(e.addr)},
          .sin_zero = {}};
}

inline Endpoint EndpointOf(const sockaddr_in& sa) {
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

inline IpAddress IpAddressOf(const sockaddr& sa) {
  if (sa.sa_family == AF_INET) {
    return IpAddress::V4(EndpointOf(reinterpret_cast<const sockaddr_in&>(sa)).addr);
  }
  if (sa.sa_family == AF_INET6) {
    return IpAddress::V6(reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr.s6_addr);
  }
  return {};
}

inline uint16_t PortOf(const sockaddr& sa) {
  if (sa.sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(sa).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(sa).sin_port);
}

}  // namespace orvitane::net
