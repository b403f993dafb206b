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

// With a receive timeout both receive calls return kErrTimeout while nothing arrives, and
// the socket still delivers what comes afterwards.
TEST(UdpSocket, ReceiveTimeoutEndsAnEmptyWaitOnly) {
  auto a = UdpSocket::Bind(0);
  auto b = UdpSocket::Bind(0);
  ASSERT_TRUE(a.ok() && b.ok());
  (*b)->SetReceiveTimeout(std::chrono::milliseconds(20));
  std::array<uint8_t, 64> buf{};
  EXPECT_THAT((*b)->Receive(buf), ErrorIs(kErrTimeout));
  std::array<ReceiveSlot, 4> slots;
  for (ReceiveSlot& s : slots) s.buffer = buf;
  EXPECT_THAT((*b)->ReceiveBatch(slots), ErrorIs(kErrTimeout));

  std::vector<uint8_t> hi = {'h', 'i'};
  ASSERT_THAT((*a)->SendTo(Endpoint{kLoopback, (*b)->LocalPort()}, hi), IsOk());
  // Generous: the datagram is on its way; only a lost one would time out.
  (*b)->SetReceiveTimeout(std::chrono::seconds(30));
  auto d = (*b)->Receive(buf);
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(d->size, 2u);

  // Zero is no limit again: only Close ends the wait.
  (*b)->SetReceiveTimeout(std::chrono::milliseconds(0));
  Error got;
  std::thread t([&] { got = (*b)->Receive(buf).error(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (*b)->Close();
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

// Batches larger than one system call takes, with an oversized datagram among them; every
// datagram arrives once, in order, with its sender and its true length.
TEST(UdpSocket, BatchesSendAndReceiveInOrder) {
  auto a = UdpSocket::Bind(0);
  auto b = UdpSocket::Bind(0);
  ASSERT_TRUE(a.ok() && b.ok());
  const Endpoint to{kLoopback, (*b)->LocalPort()};
  constexpr size_t kCount = 150;
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t i = 0; i < kCount; ++i) payloads.emplace_back(i == 70 ? 3000 : 1 + i % 7, uint8_t(i));
  std::vector<SendSlot> out;
  for (const auto& p : payloads) out.push_back(SendSlot{to, p, Error("not sent")});
  (*a)->SendBatch(out);
  for (const SendSlot& s : out) ASSERT_THAT(s.result, IsOk());

  std::vector<std::array<uint8_t, 2048>> bufs(100);
  std::vector<ReceiveSlot> in;
  for (auto& buf : bufs) in.push_back(ReceiveSlot{buf, {}});
  size_t next = 0;
  while (next < kCount) {
    auto n = (*b)->ReceiveBatch(in);
    ASSERT_THAT(n, IsOk());
    ASSERT_GE(*n, 1u);
    for (size_t i = 0; i < *n; ++i, ++next) {
      const Datagram& d = in[i].got;
      EXPECT_EQ(d.size, payloads[next].size()) << next;
      EXPECT_EQ(d.truncated, next == 70) << next;
      EXPECT_EQ(d.from, (Endpoint{kLoopback, (*a)->LocalPort()}));
      if (!d.truncated) {
        EXPECT_EQ(in[i].buffer[0], uint8_t(next)) << next;
      }
    }
  }
}

// A datagram the system refuses fails alone; the ones around it are sent.
TEST(UdpSocket, SendBatchReportsEachSlot) {
  auto a = UdpSocket::Bind(0);
  auto b = UdpSocket::Bind(0);
  ASSERT_TRUE(a.ok() && b.ok());
  const Endpoint to{kLoopback, (*b)->LocalPort()};
  std::vector<uint8_t> ok = {'o', 'k'};
  std::vector<uint8_t> huge(70000, 'x');  // beyond the largest UDP datagram
  std::vector<SendSlot> out = {{to, ok, {}}, {to, huge, {}}, {to, ok, {}}};
  (*a)->SendBatch(out);
  EXPECT_THAT(out[0].result, IsOk());
  EXPECT_EQ(out[1].result.code(), std::errc::message_size);
  EXPECT_THAT(out[2].result, IsOk());
  std::array<uint8_t, 16> buf{};
  for (int i = 0; i < 2; ++i) {
    auto d = (*b)->Receive(buf);
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(d->size, 2u);
  }

  (*a)->Close();
  out = {{to, ok, {}}};
  (*a)->SendBatch(out);
  EXPECT_THAT(out[0].result, ErrorIs(kErrClosed));
}

TEST(UdpSocket, CloseReleasesBlockedReceiveBatch) {
  auto s = UdpSocket::Bind(0);
  ASSERT_THAT(s, IsOk());
  Error got;
  std::thread t([&] {
    std::array<uint8_t, 16> buf{};
    std::array<ReceiveSlot, 2> slots{ReceiveSlot{buf, {}}, ReceiveSlot{buf, {}}};
    got = (*s)->ReceiveBatch(slots).error();
  });
  (*s)->Close();
  t.join();
  EXPECT_THAT(got, ErrorIs(kErrClosed));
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
