// Helpers for the master tests: a fake name resolver, a test slave on a chosen loopback
// address, and a peer into the engine's internals so that tests drive supervision time
// without sleeping.
// Every helper is thread-safe: the engine calls into them from its own tasks.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/udp_socket.h"
#include "heartbeat/master.h"
#include "heartbeat/testutil.h"
#include "protocol/message.h"

namespace orvitane::heartbeat {

// Reads and drives the engine's internals.
class MasterTestPeer {
 public:
  static MonoTime Started(Master& m) {
    MutexLock lock(m.mu_);
    return m.startedMono_;
  }
  static MonoTime LastResolve(Master& m) {
    MutexLock lock(m.mu_);
    return m.lastResolve_;
  }
  // The monotonic time of the peer's last heartbeat; the test fails when there is none.
  static MonoTime LastSeen(Master& m, const std::string& addr) {
    uint32_t key = 0;
    EXPECT_TRUE(net::ParseIPv4(addr, &key)) << addr;
    MutexLock lock(m.mu_);
    auto it = m.peers_.find(key);
    EXPECT_TRUE(it != m.peers_.end() && it->second.Seen) << addr;
    return it == m.peers_.end() ? MonoTime{} : it->second.lastSeenMono;
  }
  static std::chrono::nanoseconds Timeout(const Master& m) { return m.timeout_; }
};

namespace mastertest {

using namespace std::chrono_literals;

// A name resolver the test controls: entry -> address; IPv4 literals stand for themselves,
// other unknown entries fail.
class FakeResolver {
 public:
  void Set(const std::string& entry, const std::string& ip) {
    std::lock_guard<std::mutex> lock(mu_);
    table_[entry] = ip;
  }
  int Calls(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = calls_.find(entry);
    return it == calls_.end() ? 0 : it->second;
  }
  LookupFunc Func() {
    return [this](const std::string& entry) -> Result<std::string> {
      std::lock_guard<std::mutex> lock(mu_);
      ++calls_[entry];
      auto it = table_.find(entry);
      uint32_t addr;
      if (it == table_.end() && net::ParseIPv4(entry, &addr)) return entry;
      if (it == table_.end()) return Error("lookup " + entry + ": no such host");
      return it->second;
    };
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> table_;
  std::map<std::string, int> calls_;
};

// A slave stand-in: a UDP socket bound to one loopback address, sending raw datagrams and
// reading replies with a time limit.
class TestSlave {
 public:
  explicit TestSlave(const char* addr = "127.0.0.1") : addr_(addr) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << addr;
  }
  ~TestSlave() { ::close(fd_); }
  TestSlave(const TestSlave&) = delete;
  TestSlave& operator=(const TestSlave&) = delete;

  const std::string& Addr() const { return addr_; }

  void Send(int port, std::string_view data) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(0x7f000001);  // the master listens on all addresses
    ssize_t n = ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                         sizeof sa);
    EXPECT_EQ(n, static_cast<ssize_t>(data.size()));
  }
  void SendHeartbeat(int port, const std::string& id, int64_t boot) {
    Send(port, protocol::NewHeartbeat(id, NowUnixMillis(), boot).Encode());
  }

  // The next datagram, or nothing when none arrives within `limit`.
  std::optional<std::string> Receive(std::chrono::milliseconds limit = 30s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

  // Sends a heartbeat and waits for its ack; the engine has handled it once this returns.
  void Beat(int port, const std::string& id, int64_t boot) {
    SendHeartbeat(port, id, boot);
    ASSERT_TRUE(Receive().has_value()) << "no ack for " << id;
  }

 private:
  std::string addr_;
  int fd_ = -1;
};

}  // namespace mastertest
}  // namespace orvitane::heartbeat
