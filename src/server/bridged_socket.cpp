/*
 * Lets a synchronous caller thread run reads, writes and waits on an asio socket whose work
 * happens on the socket's executor, each bounded by a deadline. run posts the operation to the
 * executor, arms the one shared timer, and blocks on a future until the completion handler fills
 * it. A generation counter is bumped when an operation starts and again when it ends, so a timer
 * left over from an earlier operation does nothing. Once Cut sets cut_, later operations finish at
 * once with operation_aborted. The peer address is taken once, at construction.
 */
#include "server/internal/bridged_socket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include <future>
#include <memory>

namespace orvitane::server {

namespace asio = boost::asio;

namespace {

// Returns an empty string when the socket has no remote endpoint, for example when it is already
// closed.
std::string peerOf(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  asio::ip::tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return std::string();
  asio::ip::address a = ep.address();
  // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

}  // namespace

BridgedSocket::BridgedSocket(asio::ip::tcp::socket socket)
    : peer_(peerOf(socket)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

template <typename Start>
BridgedSocket::Outcome BridgedSocket::run(Clock::time_point deadline, Start start) {
  // Shared with the I/O thread, which may still be leaving set_value when get returns.
  auto done = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> result = done->get_future();
  // Everything that touches socket_ and timer_ happens inside this posted lambda; the calling
  // thread only waits on result.
  asio::post(socket_.get_executor(), [this, deadline, done, start = std::move(start)]() mutable {
    if (cut_) {
      done->set_value({asio::error::operation_aborted, 0});
      return;
    }
    uint64_t gen = ++generation_;
    auto timedOut = std::make_shared<bool>(false);
    timer_.expires_at(deadline);
    timer_.async_wait([this, gen, timedOut](boost::system::error_code ec) {
      // An error code means the timer was cancelled. A different generation means a later
      // operation now owns the timer.
      if (ec || gen != generation_) return;  // the operation ended first
      *timedOut = true;
      socket_.cancel();
    });
    start([this, gen, timedOut, done](boost::system::error_code ec, size_t n) {
      if (gen == generation_) ++generation_;  // a timer that fires from now on is late
      timer_.cancel();
      // When the timer cancelled the socket, the operation ends with operation_aborted; it is
      // reported as beast's timeout instead.
      if (*timedOut && ec == asio::error::operation_aborted) ec = boost::beast::error::timeout;
      done->set_value({ec, n});
    });
  });
  return result.get();
}

BridgedSocket::Outcome BridgedSocket::Read(asio::mutable_buffer buf, Clock::time_point deadline) {
  return run(deadline, [this, buf](auto complete) {
    socket_.async_read_some(buf, std::move(complete));
  });
}

BridgedSocket::Outcome BridgedSocket::Write(std::vector<asio::const_buffer> bufs,
                                            Clock::time_point deadline) {
  return run(deadline, [this, bufs = std::move(bufs)](auto complete) {
    socket_.async_write_some(bufs, std::move(complete));
  });
}

void BridgedSocket::ShutdownSend() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  asio::post(socket_.get_executor(), [this, done] {
    boost::system::error_code ignored;
    if (!cut_) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    done->set_value();
  });
  result.get();
}

// Unlike Read and Write, this arms the timer and the wait from the calling thread without posting,
// and reports through the callback instead of blocking. done gets true when the socket became
// readable before the deadline, and false after Cut.
void BridgedSocket::WhenReadable(Clock::time_point deadline, std::function<void(bool)> done) {
  if (cut_) {
    asio::post(socket_.get_executor(), [done = std::move(done)] { done(false); });
    return;
  }
  uint64_t gen = ++generation_;
  timer_.expires_at(deadline);
  timer_.async_wait([this, gen](boost::system::error_code ec) {
    if (!ec && gen == generation_) socket_.cancel();
  });
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [this, gen, done = std::move(done)](boost::system::error_code ec) {
                       if (gen == generation_) ++generation_;
                       timer_.cancel();
                       done(!ec);
                     });
}

// A second call does nothing. Afterwards run and WhenReadable fail at once, and ShutdownSend
// leaves the socket alone.
void BridgedSocket::Cut() {
  if (cut_) return;
  cut_ = true;
  boost::system::error_code ignored;
  timer_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace orvitane::server
