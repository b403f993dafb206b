// Helpers for the master tests: a log capture, a callback recorder, a fake name resolver, a
// test slave on a chosen loopback address, and a peer into the engine's internals so that
// tests drive supervision time without sleeping.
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

#include "common/log.h"
#include "common/udp_socket.h"
#include "heartbeat/master.h"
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
    MutexLock lock(m.mu_);
    auto it = m.peers_.find(addr);
    EXPECT_TRUE(it != m.peers_.end() && it->second.Seen) << addr;
    return it == m.peers_.end() ? MonoTime{} : it->second.lastSeenMono;
  }
  static std::chrono::nanoseconds Timeout(const Master& m) { return m.timeout_; }
};

namespace mastertest {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes; generous for slow sanitizer runs.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Line {
  Level level;
  std::string msg;
  bool operator==(const Line&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << LevelName(l.level) << " " << l.msg;
}

class Logs {
 public:
  LogFunc Func() {
    return [this](Level level, std::string msg) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({level, std::move(msg)});
    };
  }
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  size_t Size() const { return Lines().size(); }
  // Lines from index `from` on.
  std::vector<Line> Since(size_t from) const {
    auto all = Lines();
    return std::vector<Line>(all.begin() + static_cast<long>(std::min(from, all.size())),
                             all.end());
  }
  int Count(Level level, std::string_view msg) const {
    int n = 0;
    for (const auto& l : Lines()) n += (l.level == level && l.msg == msg) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

// Records the peers handed to one callback.
class Calls {
 public:
  PeerCallback Func() {
    return [this](const PeerInfo& p) {
      std::lock_guard<std::mutex> lock(mu_);
      peers_.push_back(p);
    };
  }
  std::vector<PeerInfo> Peers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peers_;
  }
  size_t Count() const { return Peers().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<PeerInfo> peers_;
};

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
      if (it == table_.end() && ParseIPv4(entry, &addr)) return entry;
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
