// A ByteChannel over memory: reads hand out the client's bytes in pieces of a chosen size,
// then the end of the stream; writes collect what the server answers. Deadlines never pass.
#pragma once

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/internal/byte_channel.h"

namespace orvitane::server::testing {

class MemoryChannel : public ByteChannel {
 public:
  MemoryChannel(std::string_view input, size_t piece) : input_(input), piece_(piece) {}

  Outcome Read(boost::asio::mutable_buffer buf, Clock::time_point) override {
    if (pos_ == input_.size()) return {boost::asio::error::eof, 0};
    size_t n = std::min({buf.size(), piece_, input_.size() - pos_});
    std::memcpy(buf.data(), input_.data() + pos_, n);
    pos_ += n;
    return {{}, n};
  }

  Outcome Write(std::vector<boost::asio::const_buffer> bufs, Clock::time_point) override {
    if (sendingEnded_) return {boost::asio::error::broken_pipe, 0};
    size_t n = 0;
    for (const auto& b : bufs) {
      output_.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return {{}, n};
  }

  void ShutdownSend() override { sendingEnded_ = true; }

  // What the server wrote.
  const std::string& output() const { return output_; }

 private:
  std::string_view input_;
  size_t piece_;
  size_t pos_ = 0;
  std::string output_;
  bool sendingEnded_ = false;
};

}  // namespace orvitane::server::testing
