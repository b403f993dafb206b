// An accepted TCP socket whose reads and writes are made on the server's I/O thread (where
// a deadline timer and Close can reach them) while the connection's own thread waits for
// the result as if the call were blocking. SyncStream on top of it is what Beast's
// synchronous read and write functions take.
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
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace orvitane::server {

class BridgedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  struct Outcome {
    boost::system::error_code ec;  // beast::error::timeout when the deadline passed
    size_t bytes = 0;
  };

  explicit BridgedSocket(boost::asio::ip::tcp::socket socket);
  BridgedSocket(const BridgedSocket&) = delete;
  BridgedSocket& operator=(const BridgedSocket&) = delete;

  // Reads some bytes, waiting at most until the deadline.
  Outcome Read(boost::asio::mutable_buffer buf, Clock::time_point deadline);
  // Writes some of the bytes, waiting at most until the deadline.
  Outcome Write(std::vector<boost::asio::const_buffer> bufs, Clock::time_point deadline);
  // No more bytes go out; the peer sees the end of the stream.
  void ShutdownSend();

  // Closes the socket: a waiting call returns at once, later ones fail.
  void Cut();
  // Calls done(true) once bytes are there to read, done(false) when the deadline passed or
  // the socket was cut. Lets a connection wait without a thread of its own.
  void WhenReadable(Clock::time_point deadline, std::function<void(bool)> done);

 private:
  template <typename Start>
  Outcome run(Clock::time_point deadline, Start start);

  // Touched only on the I/O thread.
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  bool cut_ = false;
  uint64_t generation_ = 0;  // of the operation in flight, so that a late timer is ignored
};

// Beast's SyncReadStream and SyncWriteStream over a BridgedSocket. Each call waits until
// the deadline if one is set, else for `wait` from its start.
class SyncStream {
 public:
  SyncStream(BridgedSocket& socket, std::chrono::milliseconds readWait,
             std::chrono::milliseconds writeWait)
      : socket_(socket), readWait_(readWait), writeWait_(writeWait) {}

  void SetDeadline(BridgedSocket::Clock::time_point t) { deadline_ = t; }
  void ClearDeadline() { deadline_.reset(); }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer(*it).size() > 0) {
        first = *it;
        break;
      }
    }
    BridgedSocket::Outcome o = socket_.Read(first, deadlineFor(readWait_));
    ec = o.ec;
    return o.bytes;
  }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <typename ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    std::vector<boost::asio::const_buffer> bufs(boost::asio::buffer_sequence_begin(buffers),
                                                boost::asio::buffer_sequence_end(buffers));
    BridgedSocket::Outcome o = socket_.Write(std::move(bufs), deadlineFor(writeWait_));
    ec = o.ec;
    return o.bytes;
  }

  template <typename ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  BridgedSocket::Clock::time_point deadlineFor(std::chrono::milliseconds wait) const {
    return deadline_ ? *deadline_ : BridgedSocket::Clock::now() + wait;
  }

  BridgedSocket& socket_;
  const std::chrono::milliseconds readWait_;
  const std::chrono::milliseconds writeWait_;
  std::optional<BridgedSocket::Clock::time_point> deadline_;
};

}  // namespace orvitane::server
