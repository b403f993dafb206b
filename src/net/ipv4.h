// IPv4 addresses as the engines and the checks of the local API use them: the address in
// host byte order, its strict dotted-decimal text, and an address with a port.
// Pure values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvitane::net {

// An IPv4 address and port. `addr` is in host byte order.
struct Endpoint {
  uint32_t addr = 0;
  uint16_t port = 0;

  // Dotted-decimal text of the address, e.g. "192.168.1.20".
  std::string AddrText() const;
  bool operator==(const Endpoint&) const = default;
};

// Parses a strict dotted-decimal IPv4 literal (four numbers 0..255, no leading zeros).
bool ParseIPv4(std::string_view text, uint32_t* addr);
std::string IPv4Text(uint32_t addr);

// The IPv4 address carried by an IPv4-mapped IPv6 address (::ffff:a.b.c.d), if `v6` (its 16
// bytes in network order) is one.
bool MappedIPv4(std::span<const uint8_t, 16> v6, uint32_t* addr);

}  // namespace orvitane::net
