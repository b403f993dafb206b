#include "net/udp_socket.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace orvitane::net {
namespace {

using testsupport::ErrorIs;
using testsupport::IsOk;

using ::testing::Not;

constexpr uint32_t kLoopback = 0x7f000001;

TEST(IPv4, ParseStrictLiterals) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseIPv4("192.168.1.20", &a));
  EXPECT_EQ(IPv4Text(a), "192.168.1.20");
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "1.2.3.4 ", "a.b.c.d",
                          "1..2.3"}) {
    EXPECT_FALSE(ParseIPv4(bad, &a)) << bad;
  }
}

TEST(UdpSocket, SendReceiveAndTruncation) {
  auto a = UdpSocket::Bind(0);
  auto b = UdpSocket::Bind(0);
  ASSERT_TRUE(a.ok() && b.ok());
  Endpoint to{kLoopback, (*b)->LocalPort()};
  std::vector<uint8_t> small = {'h', 'i'};
  ASSERT_THAT((*a)->SendTo(to, small), IsOk());
  std::array<uint8_t, 2048> buf{};
  auto d = (*b)->Receive(buf);
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(d->size, 2u);
  EXPECT_FALSE(d->truncated);
  EXPECT_EQ(d->from, (Endpoint{kLoopback, (*a)->LocalPort()}));

  std::vector<uint8_t> big(2049, 'x');
  ASSERT_THAT((*a)->SendTo(to, big), IsOk());
  d = (*b)->Receive(buf);
  ASSERT_THAT(d, IsOk());
  EXPECT_TRUE(d->truncated);
  EXPECT_EQ(d->size, 2049u);
}

TEST(UdpSocket, CloseReleasesBlockedReceive) {
  auto s = UdpSocket::Bind(0);
  ASSERT_THAT(s, IsOk());
  Error got;
  std::thread t([&] {
    std::array<uint8_t, 16> buf{};
    got = (*s)->Receive(buf).error();
  });
  (*s)->Close();
  t.join();
  EXPECT_THAT(got, ErrorIs(kErrClosed));
}

TEST(UdpSocket, CloseFreesThePortWhileTheObjectLives) {
  auto a = UdpSocket::Bind(0);
  ASSERT_THAT(a, IsOk());
  uint16_t port = (*a)->LocalPort();
  std::thread t([&] {
    std::array<uint8_t, 16> buf{};
    (void)(*a)->Receive(buf);
  });
  (*a)->Close();
  t.join();
  auto b = UdpSocket::Bind(port);
  ASSERT_THAT(b, IsOk()) << b.error().message();
  EXPECT_EQ((*a)->LocalPort(), port);
  std::vector<uint8_t> data = {'x'};
  EXPECT_THAT((*a)->SendTo(Endpoint{kLoopback, port}, data), ErrorIs(kErrClosed));
}

TEST(UdpSocket, BindTakenPortFails) {
  auto a = UdpSocket::Bind(0);
  ASSERT_THAT(a, IsOk());
  auto b = UdpSocket::Bind((*a)->LocalPort());
  ASSERT_THAT(b, Not(IsOk()));
  EXPECT_EQ(b.error().code(), std::errc::address_in_use);
}

}  // namespace
}  // namespace orvitane::net
