#include "server/internal/tls_channel.h"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include <algorithm>
#include <chrono>

namespace orvitane::server {

namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

// One read from the socket: a whole record of the largest size.
constexpr size_t kRecordBytes = (16 << 10) + 512;
// The plaintext of one Write: a few records' worth, so that the engine's output stays small
// and a large answer still goes out in few steps.
constexpr size_t kPlainBytes = 64 << 10;
// close_notify is a few bytes; a client that takes nothing more is not waited for long.
constexpr auto kCloseNotifyWait = std::chrono::seconds(1);

ErrorCode tlsFailed() {
  return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
}

}  // namespace

TlsChannel::TlsChannel(ByteChannel& inner, std::unique_ptr<net::TlsServerSession> session)
    : inner_(inner), session_(std::move(session)), records_(kRecordBytes) {}

ErrorCode TlsChannel::Handshake(std::string_view received, Clock::time_point deadline) {
  session_->Feed(received);
  for (;;) {
    Result<bool> done = session_->Handshake();
    // The server's next messages, or the alert that ends a failed handshake.
    ErrorCode sent = flush(deadline);
    if (!done.ok()) return tlsFailed();
    if (sent) return sent;
    if (*done) return ErrorCode();
    if (ErrorCode ec = receive(deadline)) return ec;
  }
}

TlsChannel::Outcome TlsChannel::Read(asio::mutable_buffer buf, Clock::time_point deadline) {
  for (;;) {
    Result<size_t> n = session_->Read({static_cast<char*>(buf.data()), buf.size()});
    // Reading may have queued bytes for the client: an alert, or the answer to a key update.
    ErrorCode sent = flush(deadline);
    if (!n.ok()) {
      return {n.error().Is(net::kErrClosedByClient) ? ErrorCode(asio::error::eof) : tlsFailed(), 0};
    }
    if (sent) return {sent, 0};
    if (*n > 0 || buf.size() == 0) return {ErrorCode(), *n};
    if (ErrorCode ec = receive(deadline)) return {ec, 0};
  }
}

TlsChannel::Outcome TlsChannel::Write(std::vector<asio::const_buffer> bufs,
                                      Clock::time_point deadline) {
  // Gathered into one piece, so that a small head and its body share records.
  plain_.clear();
  for (const asio::const_buffer& b : bufs) {
    size_t take = std::min(b.size(), kPlainBytes - plain_.size());
    plain_.append(static_cast<const char*>(b.data()), take);
    if (plain_.size() == kPlainBytes) break;
  }
  if (plain_.empty()) return {ErrorCode(), 0};
  if (!session_->Write(plain_).ok()) return {tlsFailed(), 0};
  if (ErrorCode ec = flush(deadline)) return {ec, 0};
  return {ErrorCode(), plain_.size()};
}

void TlsChannel::ShutdownSend() {
  session_->Shutdown();
  (void)flush(Clock::now() + kCloseNotifyWait);
  inner_.ShutdownSend();
}

ErrorCode TlsChannel::flush(Clock::time_point deadline) {
  while (session_->Outgoing() > 0) {
    size_t n = session_->TakeOutgoing(records_);
    for (size_t sent = 0; sent < n;) {
      Outcome o = inner_.Write({asio::buffer(records_.data() + sent, n - sent)}, deadline);
      if (o.ec) return o.ec;
      sent += o.bytes;
    }
  }
  return ErrorCode();
}

ErrorCode TlsChannel::receive(Clock::time_point deadline) {
  Outcome o = inner_.Read(asio::buffer(records_), deadline);
  if (o.ec) return o.ec;
  session_->Feed({records_.data(), o.bytes});
  return ErrorCode();
}

}  // namespace orvitane::server
