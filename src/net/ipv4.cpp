/*
 * Converts IPv4 addresses between host-byte-order integers and strict dotted-decimal text, and
 * takes the IPv4 address out of an IPv4-mapped IPv6 address. The two checking functions write
 * their out-parameter only when they return true.
 */
#include "net/ipv4.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace orvitane::net {

bool ParseIPv4(std::string_view text, uint32_t* addr) {
  uint32_t result = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    uint32_t v = 0;
    // Reads at most three digits per part. With "1234.0.0.0", v stops at 123 and the next check
    // fails on '4', so v stays at most 999.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    size_t len = i - start;
    // "0" passes; "01", "00" and "256" fail.
    if (len == 0 || v > 255 || (len > 1 && text[start] == '0')) return false;
    result = (result << 8) | v;
  }
  if (i != text.size()) return false;
  *addr = result;
  return true;
}

bool MappedIPv4(std::span<const uint8_t, 16> v6, uint32_t* addr) {
  static constexpr std::array<uint8_t, 12> kPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Compares bytes 0..11 of v6 with ten zero bytes followed by 0xff 0xff.
  if (!std::equal(kPrefix.begin(), kPrefix.end(), v6.begin())) return false;
  *addr = (uint32_t{v6[12]} << 24) | (uint32_t{v6[13]} << 16) | (uint32_t{v6[14]} << 8) | v6[15];
  return true;
}

std::string Endpoint::AddrText() const { return IPv4Text(addr); }

std::string IPv4Text(uint32_t addr) {
  return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

}  // namespace orvitane::net
