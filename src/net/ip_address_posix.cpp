/*
 * The POSIX inet_pton and inet_ntop for IPv6; a buffer of INET6_ADDRSTRLEN holds any IPv6 text.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "net/internal/ip_address.h"

namespace orvitane::net {

bool ParseIPv6(const std::string& text, std::array<uint8_t, 16>* v6) {
  in6_addr a{};
  // On a failed parse, *v6 is left as it was.
  if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  std::memcpy(v6->data(), a.s6_addr, v6->size());
  return true;
}

std::string IPv6Text(std::span<const uint8_t, 16> v6) {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, v6.data(), buf, sizeof buf);
  return buf;
}

}  // namespace orvitane::net
