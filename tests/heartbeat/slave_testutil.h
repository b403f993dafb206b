// Helpers for the slave and end-to-end tests: a clock the test sets by hand and a scripted
// master on 127.0.0.1.
// Every helper is thread-safe: the engines call into them from their own tasks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "net/udp_socket.h"
#include "heartbeat/slave.h"
#include "heartbeat/testutil.h"
#include "protocol/message.h"

namespace orvitane::heartbeat::slavetest {

using namespace std::chrono_literals;

inline constexpr uint32_t kLoopback = 0x7f000001;

// A clock that stands still until the test moves it; offsets count from its creation.
class ManualClock {
 public:
  ManualClock() : base_{WallClock::now(), MonoClock::now()} {}
  ClockReading Now() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {base_.wall + std::chrono::duration_cast<WallClock::duration>(offset_),
            base_.mono + offset_};
  }
  void Set(std::chrono::nanoseconds offset) {
    std::lock_guard<std::mutex> lock(mu_);
    offset_ = offset;
  }
  MonoTime Mono(std::chrono::nanoseconds offset) const { return base_.mono + offset; }
  int64_t WallMs(std::chrono::nanoseconds offset) const {
    return UnixMillis(base_.wall + std::chrono::duration_cast<WallClock::duration>(offset));
  }
  std::function<ClockReading()> Func() {
    return [this] { return Now(); };
  }

 private:
  const ClockReading base_;
  mutable std::mutex mu_;
  std::chrono::nanoseconds offset_{0};
};

struct Received {
  protocol::Message msg;
  net::Endpoint from;
};

// A master played by the test: a socket on 127.0.0.1 that queues every decodable datagram
// and sends whatever the test asks for.
class ScriptedMaster {
 public:
  ScriptedMaster() {
    auto s = net::UdpSocket::Bind(0);
    if (!s.ok()) {
      ADD_FAILURE() << "bind: " << s.error().message();
      return;
    }
    sock_ = std::move(*s);
    reader_ = std::thread([this] { readLoop(); });
  }
  ~ScriptedMaster() {
    if (!sock_) return;
    sock_->Close();
    reader_.join();
  }
  ScriptedMaster(const ScriptedMaster&) = delete;
  ScriptedMaster& operator=(const ScriptedMaster&) = delete;

  uint16_t Port() const { return sock_ ? sock_->LocalPort() : 0; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(Port()); }

  // The next datagram received, or nothing after `wait`.
  std::optional<Received> Next(std::chrono::milliseconds wait = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, wait, [this] { return !queue_.empty(); })) return std::nullopt;
    Received r = queue_.front();
    queue_.pop_front();
    return r;
  }

  void SendRaw(const net::Endpoint& to, std::string_view bytes) {
    auto err = sock_->SendTo(
        to, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(err.ok()) << err.message();
  }
  void Ack(const net::Endpoint& to, int64_t boot = 0, int64_t intervalMs = 0, int64_t missed = 0) {
    SendRaw(to, AckBytes(boot, intervalMs, missed));
  }
  static std::string AckBytes(int64_t boot, int64_t intervalMs, int64_t missed) {
    auto m = protocol::NewAck("master", NowUnixMillis(), boot);
    m.IntervalMs = intervalMs;
    m.Missed = missed;
    return m.Encode();
  }

 private:
  void readLoop() {
    std::vector<uint8_t> buf(protocol::kMaxPacketSize);
    for (;;) {
      auto got = sock_->Receive(buf);
      if (!got.ok()) return;
      auto msg =
          protocol::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
      if (!msg.ok()) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back({*msg, got->from});
      }
      cv_.notify_all();
    }
  }

  std::unique_ptr<net::UdpSocket> sock_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Received> queue_;
};

}  // namespace orvitane::heartbeat::slavetest
