// A ByteChannel that runs the TLS server engine (net/tls_server.h) over another ByteChannel,
// the accepted socket: Handshake first, then Read and Write carry plaintext. Every wait on
// the inner channel keeps the deadline of the call that makes it, so a client that stalls
// in the handshake or in a record is cut off like a slow plain one.
// Thread-safety: one connection's thread at a time, as the inner channel.
#pragma once

#include <boost/system/error_code.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/tls_server.h"
#include "server/internal/byte_channel.h"

namespace orvitane::server {

class TlsChannel : public ByteChannel {
 public:
  // `inner` must outlive the channel.
  TlsChannel(ByteChannel& inner, std::unique_ptr<net::TlsServerSession> session);
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Runs the handshake, beginning with `received` (bytes the inner channel has already given)
  // and reading on from the inner channel. Fails when the handshake fails (an alert tells the
  // client why), the client leaves or the deadline passes (beast::error::timeout).
  boost::system::error_code Handshake(std::string_view received, Clock::time_point deadline);

  // After the handshake. The end of the stream (asio::error::eof) is the client's
  // close_notify or, without one, the end of the inner stream.
  Outcome Read(boost::asio::mutable_buffer buf, Clock::time_point deadline) override;
  Outcome Write(std::vector<boost::asio::const_buffer> bufs, Clock::time_point deadline) override;
  // Sends close_notify (waiting only a moment for room to send it), then ends the inner
  // channel's sending.
  void ShutdownSend() override;
  std::string PeerAddress() const override { return inner_.PeerAddress(); }
  bool Secure() const override { return true; }

 private:
  // Sends everything the engine has for the client.
  boost::system::error_code flush(Clock::time_point deadline);
  // Reads what the inner channel has and gives it to the engine.
  boost::system::error_code receive(Clock::time_point deadline);

  ByteChannel& inner_;
  const std::unique_ptr<net::TlsServerSession> session_;
  std::vector<char> records_;  // records on their way in or out
  std::string plain_;          // the plaintext of one Write
};

}  // namespace orvitane::server
