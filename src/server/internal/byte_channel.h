// The byte stream under one HTTP connection: reads and writes that wait at most until a
// deadline, and the end of sending. The accepted socket (bridged_socket.h) is the real one;
// tests and the request fuzzer put one over memory. SyncStream on top of it is what Beast's
// synchronous read and write functions take.
// Thread-safety: one connection's thread at a time.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvitane::server {

class ByteChannel {
 public:
  using Clock = std::chrono::steady_clock;
  struct Outcome {
    boost::system::error_code ec;  // beast::error::timeout when the deadline passed
    size_t bytes = 0;
  };

  virtual ~ByteChannel() = default;
  // Reads some bytes, waiting at most until the deadline.
  virtual Outcome Read(boost::asio::mutable_buffer buf, Clock::time_point deadline) = 0;
  // Writes some of the bytes, waiting at most until the deadline.
  virtual Outcome Write(std::vector<boost::asio::const_buffer> bufs,
                        Clock::time_point deadline) = 0;
  // No more bytes go out; the peer sees the end of the stream.
  virtual void ShutdownSend() = 0;
  // The client's address (IPv4 dotted, an IPv4-mapped IPv6 address as its IPv4 form, other
  // IPv6 in text form); empty where there is no network peer.
  virtual std::string PeerAddress() const { return std::string(); }
  // Whether the bytes travel encrypted (TLS) between the client and the server.
  virtual bool Secure() const { return false; }
};

// Beast's SyncReadStream and SyncWriteStream over a ByteChannel. Each call waits until the
// deadline if one is set, else for `wait` from its start.
class SyncStream {
 public:
  SyncStream(ByteChannel& channel, std::chrono::milliseconds readWait,
             std::chrono::milliseconds writeWait)
      : channel_(channel), readWait_(readWait), writeWait_(writeWait) {}

  void SetDeadline(ByteChannel::Clock::time_point t) { deadline_ = t; }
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
    ByteChannel::Outcome o = channel_.Read(first, deadlineFor(readWait_));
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
    ByteChannel::Outcome o = channel_.Write(std::move(bufs), deadlineFor(writeWait_));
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
  ByteChannel::Clock::time_point deadlineFor(std::chrono::milliseconds wait) const {
    return deadline_ ? *deadline_ : ByteChannel::Clock::now() + wait;
  }

  ByteChannel& channel_;
  const std::chrono::milliseconds readWait_;
  const std::chrono::milliseconds writeWait_;
  std::optional<ByteChannel::Clock::time_point> deadline_;
};

}  // namespace orvitane::server
