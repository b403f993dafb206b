#include "net/lookup.h"

#include <fmt/format.h>

#include <string_view>

#include "net/internal/lookup_rules.h"
#include "net/internal/resolver_error.h"
#include "net/ipv4.h"

namespace orvitane::net {

std::optional<uint32_t> FirstIPv4(std::span<const IpAddress> addrs) {
  for (const IpAddress& a : addrs) {
    if (a.family == Family::kIPv4) return a.v4;
    uint32_t v4 = 0;
    if (a.family == Family::kIPv6 && MappedIPv4(a.v6, &v4)) return v4;
  }
  return std::nullopt;
}

Result<std::string> LookupIPv4(const std::string& entry) {
  uint32_t v4 = 0;
  if (ParseIPv4(entry, &v4)) return IPv4Text(v4);
  // inet_pton takes exactly the RFC 4291 text: no brackets, no zone suffix.
  std::array<uint8_t, 16> v6{};
  if (entry.find_first_of(std::string_view("%\0", 2)) == std::string::npos && ParseIPv6(entry, &v6)) {
    if (MappedIPv4(v6, &v4)) return IPv4Text(v4);
    return Error(fmt::format("{} ist keine IPv4-Adresse", entry));
  }

  const std::string context = fmt::format("lookup {}", entry);
  // The resolver takes C strings; a name with a NUL byte in it cannot exist.
  if (entry.find('\0') != std::string::npos) return NameNotFoundError(context);
  ASSIGN_OR_RETURN(std::vector<IpAddress> addrs, ResolveName(entry, context));
  std::optional<uint32_t> found = FirstIPv4(addrs);
  if (!found) return Error(fmt::format("keine IPv4-Adresse für {} gefunden", entry));
  return IPv4Text(*found);
}

}  // namespace orvitane::net
