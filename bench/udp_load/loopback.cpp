#include "loopback.h"

#include <fmt/format.h>

#include <charconv>

namespace orvitane::load {

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t addr = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // Digits only: from_chars would take a sign, and leading zeros read as octal elsewhere.
    const char* start = p;
    while (p != end && *p >= '0' && *p <= '9') ++p;
    // Rejects an empty octet, more than three digits or a leading zero: "0" passes, "01" fails,
    // and "256" passes here but fails the range check.
    if (p == start || p - start > 3 || (p - start > 1 && *start == '0')) return std::nullopt;
    unsigned octet = 0;
    std::from_chars(start, p, octet);
    if (octet > 255) return std::nullopt;
    addr = addr << 8 | octet;
  }
  // Any text after the fourth octet fails the parse.
  if (p != end) return std::nullopt;
  return addr;
}

std::string IPv4Text(uint32_t addr) {
  return fmt::format("{}.{}.{}.{}", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

std::optional<Target> ParseTarget(std::string_view text, std::string* why) {
  // Splits at the last colon.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *why = fmt::format("target \"{}\" is not address:port", std::string(text));
    return std::nullopt;
  }
  std::optional<uint32_t> addr = ParseIPv4(text.substr(0, colon));
  if (!addr) {
    *why = fmt::format("target \"{}\": an IPv4 address in 127.0.0.0/8 is expected (no names)",
                       std::string(text));
    return std::nullopt;
  }
  if (!IsLoopback(*addr)) {
    *why = fmt::format("refusing target {}: outside 127.0.0.0/8, this tool sends to loopback only",
                       IPv4Text(*addr));
    return std::nullopt;
  }
  std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
    *why = fmt::format("target \"{}\": bad port", std::string(text));
    return std::nullopt;
  }
  return Target{*addr, static_cast<uint16_t>(port)};
}

uint32_t PeerAddress(uint32_t index) {
  const uint32_t d = index % 254 + 1;
  const uint32_t c = index / 254 % 254 + 1;
  const uint32_t b = index / (254 * 254) + 1;
  return 127u << 24 | b << 16 | c << 8 | d;
}

std::optional<uint32_t> PeerIndex(uint32_t addr) {
  if (!IsLoopback(addr)) return std::nullopt;
  const uint32_t b = (addr >> 16) & 255;
  const uint32_t c = (addr >> 8) & 255;
  const uint32_t d = addr & 255;
  if (b < 1 || b > 254 || c < 1 || c > 254 || d < 1 || d > 254) return std::nullopt;
  return ((b - 1) * 254 + (c - 1)) * 254 + (d - 1);
}

}  // namespace orvitane::load
