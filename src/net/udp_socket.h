// A small IPv4 UDP socket for the heartbeat engines.
// Thread-safety: the send calls and the receive calls may run on different threads at once;
// Close may be called from any thread at any time and releases a receive that is blocked in
// another thread; the port is free again once Close and the calls in flight have returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "net/net_error.h"
#include "net/ipv4.h"

namespace orvitane::net {

// Receive on a closed socket.
inline constexpr ErrorKind kErrClosed{"use of closed network connection"};

struct Datagram {
  size_t size = 0;         // the datagram's real length, even when it did not fit
  bool truncated = false;  // longer than the buffer: only the first bytes were stored
  Endpoint from;
};

// One place in a received batch: the caller's buffer, and what arrived in it.
struct ReceiveSlot {
  std::span<uint8_t> buffer;
  Datagram got;
};

// One datagram of a sent batch, and how its sending went.
struct SendSlot {
  Endpoint to;
  std::span<const uint8_t> data;
  Error result;
};

class UdpSocket {
 public:
  // Binds to 0.0.0.0:port (port 0: the system chooses). The error is the system's.
  static Result<std::unique_ptr<UdpSocket>> Bind(uint16_t port);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The bound port; still known after Close.
  uint16_t LocalPort() const;
  Error SendTo(const Endpoint& to, std::span<const uint8_t> data);
  // From now on a receive that waits this long for a datagram returns kErrTimeout; zero or
  // less waits without limit (the default). A task that receives can so show that it still
  // turns while nothing arrives.
  void SetReceiveTimeout(std::chrono::milliseconds timeout);
  // Blocks until a datagram arrives, the receive timeout passes (kErrTimeout) or the socket
  // is closed (kErrClosed).
  Result<Datagram> Receive(std::span<uint8_t> buffer);

  // Batches, for a busy master: one system call for many datagrams where the platform has one
  // (recvmmsg/sendmmsg on Linux), one datagram per call elsewhere.
  // Blocks until at least one datagram arrives, then fills further slots only with what is
  // already waiting. Returns how many slots were filled (at least 1), or kErrClosed.
  Result<size_t> ReceiveBatch(std::span<ReceiveSlot> slots);
  // Sends every slot's datagram in order; each slot's result tells how its send went.
  void SendBatch(std::span<SendSlot> slots);
  void Close();

 private:
  struct Impl;  // the system's handles; each platform's file defines it
  // The milliseconds that the receive calls wait: -1 for no limit, else 1 to INT_MAX.
  static int TimeoutMillis(std::chrono::milliseconds timeout);
  explicit UdpSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvitane::net
