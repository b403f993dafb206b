// An accepted TCP socket whose reads and writes are made on the server's I/O thread (where
// a deadline timer and Close can reach them) while the connection's own thread waits for
// the result as if the call were blocking.
// Why not plain blocking sockets: a blocking read cannot be given a deadline or be cut off
// portably; an operation on the I/O thread can be cancelled by its timer or by Close.
// Thread-safety: Read, Write and ShutdownSend from the connection's thread, one at a time;
// Cut and WhenReadable only on the I/O thread. The I/O thread must keep running while a call waits.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "server/internal/byte_channel.h"

namespace orvitane::server {

class BridgedSocket : public ByteChannel {
 public:
  explicit BridgedSocket(boost::asio::ip::tcp::socket socket);
  BridgedSocket(const BridgedSocket&) = delete;
  BridgedSocket& operator=(const BridgedSocket&) = delete;

  Outcome Read(boost::asio::mutable_buffer buf, Clock::time_point deadline) override;
  Outcome Write(std::vector<boost::asio::const_buffer> bufs, Clock::time_point deadline) override;
  void ShutdownSend() override;
  std::string PeerAddress() const override { return peer_; }

  // Closes the socket: a waiting call returns at once, later ones fail.
  void Cut();
  // Calls done(true) once bytes are there to read, done(false) when the deadline passed or
  // the socket was cut. Lets a connection wait without a thread of its own.
  void WhenReadable(Clock::time_point deadline, std::function<void(bool)> done);

 private:
  template <typename Start>
  Outcome run(Clock::time_point deadline, Start start);

  // Read once at the accept, so that no thread touches the socket for it later.
  const std::string peer_;
  // Touched only on the I/O thread.
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  bool cut_ = false;
  uint64_t generation_ = 0;  // of the operation in flight, so that a late timer is ignored
};

}  // namespace orvitane::server
