/*
 * Reads an IpAddress as an IPv4 number, accepting IPv4-mapped IPv6, or as text; any family other
 * than IPv4 is printed by IPv6Text.
 */
#include "net/internal/ip_address.h"

#include "net/ipv4.h"

namespace orvitane::net {

std::optional<uint32_t> IPv4Of(const IpAddress& a) {
  if (a.family == Family::kIPv4) return a.v4;
  uint32_t v4 = 0;
  if (a.family == Family::kIPv6 && MappedIPv4(a.v6, &v4)) return v4;
  return std::nullopt;
}

std::string IpText(const IpAddress& a) {
  if (a.family == Family::kIPv4) return IPv4Text(a.v4);
  return IPv6Text(a.v6);
}

}  // namespace orvitane::net
