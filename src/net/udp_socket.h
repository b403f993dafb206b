// A small IPv4 UDP socket for the heartbeat engines.
// Thread-safety: Send and Receive may run on different threads at once; Close may be called
// from any thread at any time and releases a Receive that is blocked in another thread; the
// port is free again once Close and the calls in flight have returned.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "net/ipv4.h"

namespace orvitane::net {

// Receive on a closed socket.
inline constexpr ErrorKind kErrClosed{"use of closed network connection"};

struct Datagram {
  size_t size = 0;         // the datagram's real length, even when it did not fit
  bool truncated = false;  // longer than the buffer: only the first bytes were stored
  Endpoint from;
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
  // Blocks until a datagram arrives or the socket is closed (kErrClosed).
  Result<Datagram> Receive(std::span<uint8_t> buffer);
  void Close();

 private:
  UdpSocket(int fd, int wakeFd, uint16_t port);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvitane::net
