#include "net/internal/winsock.h"  // first: the other system headers need it

#include <cstring>

#include "net/internal/ip_address.h"

namespace orvitane::net {

// The wide forms, as for every text that crosses the Windows API.

bool ParseIPv6(const std::string& text, std::array<uint8_t, 16>* v6) {
  EnsureWinsock();
  IN6_ADDR a{};
  if (::InetPtonW(AF_INET6, Wide(text).c_str(), &a) != 1) return false;
  std::memcpy(v6->data(), a.u.Byte, v6->size());
  return true;
}

std::string IPv6Text(std::span<const uint8_t, 16> v6) {
  IN6_ADDR a{};
  std::memcpy(a.u.Byte, v6.data(), v6.size());
  wchar_t buf[INET6_ADDRSTRLEN] = {};
  ::InetNtopW(AF_INET6, &a, buf, INET6_ADDRSTRLEN);
  return Narrow(buf);
}

}  // namespace orvitane::net
