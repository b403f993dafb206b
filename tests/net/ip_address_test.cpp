// The address values of the network layer, on each system's own inet_pton and inet_ntop.
#include "net/internal/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/ipv4.h"

namespace orvitane::net {
namespace {

// Parses an IPv6 literal into 16 bytes and wraps them. A text that does not parse is reported as a
// test failure, and the test does not stop.
IpAddress v6(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  EXPECT_TRUE(ParseIPv6(text, &bytes)) << text;
  return IpAddress::V6(bytes);
}

// Only the exact ::ffff: prefix in front of the last four bytes counts. The compatible form, a
// different word before the address, NAT64 and a nonzero first group all give false.
TEST(MappedIPv4, OnlyTheMappedPrefixCarriesAnIPv4Address) {
  struct Case {
    const char* v6;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {"::ffff:10.0.0.7", 0x0A000007},
      {"::ffff:255.255.255.255", 0xFFFFFFFF},
      {"::ffff:0.0.0.0", 0},
      {"::10.0.0.7", std::nullopt},  // IPv4-compatible, not mapped
      {"::fffe:10.0.0.7", std::nullopt},
      {"64:ff9b::10.0.0.7", std::nullopt},  // NAT64
      {"1::ffff:10.0.0.7", std::nullopt},
      {"::1", std::nullopt},
  };
  for (const Case& c : cases) {
    uint32_t got = 0xDEADBEEF;
    const bool mapped = MappedIPv4(v6(c.v6).v6, &got);
    EXPECT_EQ(mapped, c.want.has_value()) << c.v6;
    EXPECT_EQ(got, c.want.value_or(0xDEADBEEF)) << c.v6 << ": the output is left alone unless mapped";
  }
}

TEST(IpAddress, IPv4OfAndText) {
  struct Case {
    IpAddress addr;
    std::optional<uint32_t> ipv4;
    std::string text;
  };
  // The 2001:DB8 case shows that IpText gives the lowercase, zero-compressed form, not the
  // spelling it was parsed from.
  const Case cases[] = {
      {IpAddress::V4(0xC0A80114), 0xC0A80114, "192.168.1.20"},
      {v6("::ffff:10.0.0.7"), 0x0A000007, "::ffff:10.0.0.7"},
      {v6("::1"), std::nullopt, "::1"},
      {v6("::"), std::nullopt, "::"},
      {v6("2001:DB8:0:0:0:0:0:1"), std::nullopt, "2001:db8::1"},
      {v6("fe80::1:2"), std::nullopt, "fe80::1:2"},
      {IpAddress{}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPv4Of(c.addr), c.ipv4) << c.text;
    // Text is compared only for addresses whose family is not kOther. For kOther, only the empty
    // IPv4Of answer is checked.
    if (c.addr.family != Family::kOther) {
      EXPECT_EQ(IpText(c.addr), c.text);
    }
  }
}

TEST(IpAddress, ParseIPv6TakesOnlyIPv6Literals) {
  std::array<uint8_t, 16> bytes{};
  // These include an IPv4 literal, a bracketed literal, two "::" runs, a five-digit group and a
  // non-hex digit, so only bare IPv6 text is accepted.
  for (const char* bad : {"", "1.2.3.4", "[::1]", "::1::", "12345::", "localhost", "::g"}) {
    EXPECT_FALSE(ParseIPv6(bad, &bytes)) << bad;
  }
}

}  // namespace
}  // namespace orvitane::net
