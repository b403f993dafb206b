// A ByteChannel that first gives back bytes already read from another channel, then reads on
// from it; everything else passes through. For a connection whose first bytes were read to
// tell HTTP from HTTPS.
// Thread-safety: one connection's thread at a time, as the inner channel.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/internal/byte_channel.h"

namespace orvitane::server {

class PrefixedChannel : public ByteChannel {
 public:
  // `inner` must outlive the channel.
  PrefixedChannel(ByteChannel& inner, std::string prefix)
      : inner_(inner), prefix_(std::move(prefix)) {}

  Outcome Read(boost::asio::mutable_buffer buf, Clock::time_point deadline) override {
    if (pos_ == prefix_.size()) return inner_.Read(buf, deadline);
    size_t n = std::min(buf.size(), prefix_.size() - pos_);
    std::memcpy(buf.data(), prefix_.data() + pos_, n);
    pos_ += n;
    return {{}, n};
  }
  Outcome Write(std::vector<boost::asio::const_buffer> bufs, Clock::time_point deadline) override {
    return inner_.Write(std::move(bufs), deadline);
  }
  void ShutdownSend() override { inner_.ShutdownSend(); }
  std::string PeerAddress() const override { return inner_.PeerAddress(); }
  bool Secure() const override { return inner_.Secure(); }

 private:
  ByteChannel& inner_;
  const std::string prefix_;
  size_t pos_ = 0;
};

}  // namespace orvitane::server
