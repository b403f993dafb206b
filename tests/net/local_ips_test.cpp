#include "net/local_ips.h"

#include <gtest/gtest.h>

#include "net/udp_socket.h"

namespace orvitane::net {
namespace {

// A text that does not parse is reported as a test failure.
uint32_t ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseIPv4(text, &a)) << text;
  return a;
}

TEST(LocalIPs, Ordering) {
  struct Case {
    const char* name;
    std::optional<uint32_t> outbound;
    std::vector<uint32_t> interfaces;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"only loopback and link-local", ip("127.0.0.1"),
       {ip("127.0.0.1"), ip("169.254.3.4"), ip("127.1.2.3")},
       {"127.0.0.1"}},
      {"nothing at all", std::nullopt, {}, {"127.0.0.1"}},
      {"outbound first even when it sorts last, not repeated", ip("192.168.1.20"),
       {ip("10.0.0.9"), ip("192.168.1.20"), ip("10.0.0.10")},
       {"192.168.1.20", "10.0.0.10", "10.0.0.9"}},
      {"link-local outbound is skipped", ip("169.254.1.1"), {ip("10.0.0.2"), ip("10.0.0.1")},
       {"10.0.0.1", "10.0.0.2"}},
      {"duplicates once", std::nullopt, {ip("10.1.1.1"), ip("10.1.1.1")}, {"10.1.1.1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrderLocalIPv4s(c.outbound, c.interfaces), c.want) << c.name;
  }
}

TEST(LocalIPs, DetectionGivesUsableAddresses) {
  // Whatever this machine has: never empty, every entry an IPv4 text, loopback only alone.
  auto got = LocalIPv4s();
  ASSERT_FALSE(got.empty());
  for (const auto& text : got) {
    uint32_t a = 0;
    ASSERT_TRUE(ParseIPv4(text, &a)) << text;
    if (IsLoopbackOrLinkLocal(a)) {
      EXPECT_EQ(got, std::vector<std::string>{"127.0.0.1"});
    }
  }
}

}  // namespace
}  // namespace orvitane::net
