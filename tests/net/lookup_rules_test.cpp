/*
 * Tests FirstIPv4, which takes from a resolver's list the first address usable as IPv4, plain or
 * IPv4-mapped IPv6. It keeps the resolver's order rather than picking the lowest.
 */
#include "net/internal/lookup_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvitane::net {
namespace {

// Builds ::ffff: followed by the IPv4 address, most significant byte first. For example,
// 0x0A000007 fills bytes 12 to 15 with 10, 0, 0 and 7.
IpAddress mapped(uint32_t v4) {
  std::array<uint8_t, 16> b{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(v4 >> (24 - 8 * i));
  return IpAddress::V6(b);
}

// Builds ::1, a plain IPv6 address that FirstIPv4 must pass over.
IpAddress loopback6() {
  std::array<uint8_t, 16> b{};
  b[15] = 1;
  return IpAddress::V6(b);
}

TEST(FirstIPv4, TakesTheFirstIPv4OrMappedAddressInTheResolversOrder) {
  struct Case {
    const char* name;
    std::vector<IpAddress> addrs;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"one IPv4", {IpAddress::V4(0x0A000001)}, 0x0A000001},
      {"IPv6 before IPv4 is passed over", {loopback6(), IpAddress::V4(0x0A000001)}, 0x0A000001},
      {"a mapped address counts as IPv4", {loopback6(), mapped(0x0A000007), IpAddress::V4(0x0A000001)},
       0x0A000007},
      {"the resolver's order, not the lowest", {IpAddress::V4(0x0A000002), IpAddress::V4(0x0A000001)},
       0x0A000002},
      {"only IPv6", {loopback6()}, std::nullopt},
      {"another family", {IpAddress{}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstIPv4(c.addrs), c.want) << c.name;
  }
}

}  // namespace
}  // namespace orvitane::net
