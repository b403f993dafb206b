// Addresses as the system's calls give them, in a form that the shared rules of the network
// layer read without the system's headers. Plain values and pure functions; safe from any
// thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvitane::net {

enum class Family { kIPv4, kIPv6, kOther };

struct IpAddress {
  Family family = Family::kOther;
  uint32_t v4 = 0;               // kIPv4: host byte order
  std::array<uint8_t, 16> v6{};  // kIPv6: network byte order

  static IpAddress V4(uint32_t addr) { return {Family::kIPv4, addr, {}}; }
  static IpAddress V6(std::span<const uint8_t, 16> bytes) {
    IpAddress a{Family::kIPv6, 0, {}};
    std::copy(bytes.begin(), bytes.end(), a.v6.begin());
    return a;
  }
};

// The IPv4 address that `a` stands for: an IPv4 address, or an IPv4-mapped IPv6 one.
std::optional<uint32_t> IPv4Of(const IpAddress& a);

// The numeric text: "192.168.1.20", "::1".
std::string IpText(const IpAddress& a);

// --- per platform: the system's inet_pton and inet_ntop for IPv6 ---

bool ParseIPv6(const std::string& text, std::array<uint8_t, 16>* v6);
std::string IPv6Text(std::span<const uint8_t, 16> v6);

}  // namespace orvitane::net
