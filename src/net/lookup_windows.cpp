#include "net/lookup.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "net/internal/resolver_error.h"
#include "net/internal/winsock.h"
#include "net/ipv4.h"

namespace orvitane::net {

namespace {

// The IPv4 address carried by an IPv4-mapped IPv6 address (::ffff:a.b.c.d), if it is one.
bool mappedIPv4(const in6_addr& a, uint32_t* out) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.s6_addr, kPrefix, sizeof kPrefix) != 0) return false;
  *out = (uint32_t{a.s6_addr[12]} << 24) | (uint32_t{a.s6_addr[13]} << 16) |
         (uint32_t{a.s6_addr[14]} << 8) | uint32_t{a.s6_addr[15]};
  return true;
}

}  // namespace

Result<std::string> LookupIPv4(const std::string& entry) {
  EnsureWinsock();
  uint32_t v4 = 0;
  if (ParseIPv4(entry, &v4)) return IPv4Text(v4);
  // inet_pton takes exactly the RFC 4291 text: no brackets, no zone suffix.
  in6_addr v6{};
  if (entry.find_first_of(std::string_view("%\0", 2)) == std::string::npos &&
      ::inet_pton(AF_INET6, entry.c_str(), &v6) == 1) {
    if (mappedIPv4(v6, &v4)) return IPv4Text(v4);
    return Error(fmt::format("{} ist keine IPv4-Adresse", entry));
  }
  if (entry.find('\0') != std::string::npos) {
    return ResolverError(fmt::format("lookup {}", entry), WSAHOST_NOT_FOUND, 0);
  }

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* list = nullptr;
  int rc = ::GetAddrInfoW(Wide(entry).c_str(), nullptr, &hints, &list);
  if (rc != 0) return ResolverError(fmt::format("lookup {}", entry), rc, 0);

  bool found = false;
  for (const ADDRINFOW* ai = list; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      v4 = ntohl(sa->sin_addr.s_addr);
      found = true;
    } else if (ai->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      found = mappedIPv4(sa->sin6_addr, &v4);
    }
  }
  ::FreeAddrInfoW(list);
  if (!found) return Error(fmt::format("keine IPv4-Adresse für {} gefunden", entry));
  return IPv4Text(v4);
}

}  // namespace orvitane::net
