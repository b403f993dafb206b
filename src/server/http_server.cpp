/*
 * Runs HttpServer's accept loop and connection bookkeeping on a single io_context. Each accepted
 * socket goes to a Connection, which waits on the I/O thread for its first request and then runs
 * on its own jthread. When that thread is done it posts a reap back to the I/O thread. A work
 * guard held for each live connection keeps ioc.run, and so Serve, going until that reap. Sockets
 * beyond maxConnections get a 503 prepared in advance, a send shutdown and a short, bounded drain.
 * Close only posts CloseAll, so every socket is touched from the I/O thread.
 */
#include "server/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "common/stop_signal.h"
#include "server/internal/connection.h"
#include "net/tcp_listener.h"

namespace orvitane::server {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Pauses after failed accepts: 5, 10, 20 and so on up to 640 ms, then 1280 is capped to 1000 ms.
constexpr auto kFirstRetry = std::chrono::milliseconds(5);
constexpr auto kLastRetry = std::chrono::seconds(1);
// How long a refused connection may take to read its answer.
constexpr auto kRejectTime = std::chrono::seconds(1);
// A rejected client's leftover input is read until more than this many bytes have come or
// kRejectTime ends.
constexpr size_t kRejectDrainBytes = 64 << 10;

// Accept failures that say nothing about the listener: the next accept may well succeed.
bool passing(const ErrorCode& ec) {
  namespace err = asio::error;
  if (ec == err::connection_aborted || ec == err::connection_reset ||
      ec == err::no_buffer_space || ec == err::no_memory || ec == err::no_descriptors ||
      ec == err::interrupted || ec == err::try_again || ec == err::would_block) {
    return true;
  }
  // No names in Asio for these two.
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EPROTO || ec.value() == ENFILE);
}

// Codes in the system category go through Error::FromErrno with their number, while all others
// carry Asio's message text. Both are wrapped under "accept".
Error acceptError(const ErrorCode& ec) {
  Error cause = ec.category() == boost::system::system_category() ? Error::FromErrno(ec.value())
                                                                  : Error(ec.message());
  return Error::Wrap("accept", cause);
}

// The default log writes one line and flushes it at once, so that stderr does not keep the line in
// its buffer.
void writeStderr(std::string_view line) {
  std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Everything below runs on the I/O thread, except the constructor.
class HttpServer::Impl {
 public:
  // The 503 answer is rendered once here, so each rejection writes the same stored bytes.
  Impl(HttpHandler handler, Options options)
      : handler_(std::move(handler)),
        options_(std::move(options)),
        busy_(StatusAnswer(503, "Zu viele gleichzeitige Verbindungen\n")) {
    if (!options_.log) options_.log = writeStderr;
  }

  asio::io_context& ioc() { return ioc_; }
  tcp::acceptor& acceptor() { return acceptor_; }
  const Error& fatal() const { return fatal_; }

  // An injected fault is delivered through post, so onAccept runs from the event loop as for a
  // real completion. This keeps a run of injected faults from recursing through onAccept and
  // StartAccept.
  void StartAccept() {
    if (closing_) return;
    if (options_.acceptFault) {
      if (std::error_code injected = options_.acceptFault()) {
        ErrorCode ec(injected.value(), boost::system::system_category());
        asio::post(ioc_, [this, ec] { onAccept(ec, tcp::socket(ioc_)); });
        return;
      }
    }
    acceptor_.async_accept([this](ErrorCode ec, tcp::socket s) { onAccept(ec, std::move(s)); });
  }

  // closing_ is set first so that the aborted accept and the cancelled retry timer do nothing in
  // their handlers. Live entries are only cut here; each one is erased by its own reap.
  void CloseAll() {
    closing_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    for (auto& [conn, live] : live_) conn->Cut();
    for (const auto& r : rejects_) r->socket.close(ignored);
  }

 private:
  // A connection being served, with its thread and the work that keeps Serve running
  // until the connection has been reaped.
  struct Live {
    std::unique_ptr<Connection> conn;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    // Empty until the connection's first request starts its thread.
    std::jthread thread;
  };

  // A connection over the limit, being told so.
  struct Rejected {
    explicit Rejected(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    std::array<char, 4096> buf;
    size_t drained = 0;
  };

  // Only the first failure in a run is logged; later ones only double the pause. A success resets
  // retryIn_ to 0, so the next failure is logged again.
  void onAccept(ErrorCode ec, tcp::socket s) {
    if (closing_) return;
    if (ec) {
      if (!passing(ec)) {
        fatal_ = acceptError(ec);
        CloseAll();
        return;
      }
      if (retryIn_.count() == 0) {
        options_.log(fmt::format(
            "Verbindung zur GUI konnte nicht angenommen werden: {}; neuer Versuch folgt",
            acceptError(ec).message()));
        retryIn_ = kFirstRetry;
      } else {
        retryIn_ = std::min<std::chrono::milliseconds>(retryIn_ * 2, kLastRetry);
      }
      retry_.expires_after(retryIn_);
      retry_.async_wait([this](ErrorCode e) {
        if (!e) StartAccept();
      });
      return;
    }
    retryIn_ = std::chrono::milliseconds(0);
    // Only live connections count toward the limit. With 512 live the next one is rejected, while
    // rejects still draining are not counted.
    if (live_.size() >= options_.maxConnections) {
      reject(std::move(s));
    } else {
      serve(std::move(s));
    }
    StartAccept();
  }

  void serve(tcp::socket s) {
    auto conn = std::make_unique<Connection>(std::move(s), handler_, options_.limits, options_.log,
                                             options_.tls.get());
    Connection* c = conn.get();
    // The entry exists before WhenFirstRequest, so that reap can find it on either path.
    live_.emplace(c, Live{std::move(conn), asio::make_work_guard(ioc_), {}});
    c->WhenFirstRequest([this, c](bool ready) {
      // The connection ended before a first request: it is reaped without any thread having been
      // started.
      if (!ready) return reap(c);
      try {
        // The reap posted by the thread runs on the I/O thread too, so it cannot erase this entry
        // before the assignment finishes.
        live_.at(c).thread = std::jthread([this, c] {
          c->Run();
          // Last thing on this thread: the I/O thread joins it and frees the connection.
          asio::post(ioc_, [this, c] { reap(c); });
        });
      } catch (const std::system_error& e) {
        // The system gives no more threads: this client is turned away, the others served.
        options_.log(fmt::format("Verbindung zur GUI abgewiesen: {}", e.what()));
        reap(c);
      }
    });
  }

  // Runs on the I/O thread, either after the connection's thread has posted its last task or when
  // no thread was started. Erasing the entry frees the Connection and drops its work guard, which
  // can let ioc.run return after Close.
  void reap(Connection* c) {
    auto it = live_.find(c);
    it->second.conn->Cut();
    if (it->second.thread.joinable()) it->second.thread.join();
    live_.erase(it);
  }

  // Answers 503, ends sending, and reads what the client still sends for a moment, so that
  // closing does not reset the connection before the answer is read.
  void reject(tcp::socket s) {
    // Each pending handler holds a copy of the pointer, so the Rejected object outlives its
    // removal from rejects_ until the last callback has run.
    auto r = std::make_shared<Rejected>(std::move(s));
    rejects_.insert(r);
    r->timer.expires_after(kRejectTime);
    // On expiry the timer closes the socket, which fails the pending write or read; that handler
    // then finishes the reject. The cancel from finishReject arrives here with an error and does
    // nothing.
    r->timer.async_wait([r](ErrorCode ec) {
      ErrorCode ignored;
      if (!ec) r->socket.close(ignored);
    });
    asio::async_write(r->socket, asio::buffer(busy_), [this, r](ErrorCode ec, size_t) {
      if (ec) return finishReject(r);
      ErrorCode ignored;
      r->socket.shutdown(tcp::socket::shutdown_send, ignored);
      drainReject(r);
    });
  }

  void drainReject(const std::shared_ptr<Rejected>& r) {
    // Ends on any error, including end of stream or the close done by the timer, or once more than
    // kRejectDrainBytes have been read.
    r->socket.async_read_some(asio::buffer(r->buf), [this, r](ErrorCode ec, size_t n) {
      r->drained += n;
      if (ec || r->drained > kRejectDrainBytes) return finishReject(r);
      drainReject(r);
    });
  }

  void finishReject(const std::shared_ptr<Rejected>& r) {
    ErrorCode ignored;
    r->timer.cancel();
    r->socket.close(ignored);
    rejects_.erase(r);
  }

  const HttpHandler handler_;
  Options options_;
  const std::string busy_;

  // Concurrency hint 1: only the I/O thread runs this context.
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer retry_{ioc_};
  std::chrono::milliseconds retryIn_{0};  // 0: the last accept succeeded
  bool closing_ = false;
  Error fatal_;
  std::map<Connection*, Live> live_;
  std::set<std::shared_ptr<Rejected>> rejects_;
};

HttpServer::HttpServer(HttpHandler handler) : HttpServer(std::move(handler), Options()) {}

HttpServer::HttpServer(HttpHandler handler, Options options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() { Close(); }

// The socket is opened before taking the lock. If Close came first it is closed again at once, so
// no listener stays open after Close.
Result<std::string> HttpServer::Listen(std::string_view addr) {
  Result<net::Listener> l = net::OpenListener(addr);
  if (!l.ok()) return l.error();
  MutexLock lock(mu_);
  if (closed_) {
    net::CloseSocket(l->fd);
    return Error("server closed");
  }
  ErrorCode ec;
  impl_->acceptor().assign(l->ipv6 ? tcp::v6() : tcp::v4(), l->fd, ec);
  if (ec) {
    net::CloseSocket(l->fd);
    return Error::Wrap(fmt::format("listen tcp {}", addr), Error(ec.message()));
  }
  return l->address;
}

// run returns once no accept, timer, reject or live connection is left. fatal_ stays ok unless an
// accept failed with an error that is not passing.
Error HttpServer::Serve() {
  {
    MutexLock lock(mu_);
    if (closed_) return Error();
  }
  impl_->StartAccept();
  impl_->ioc().run();
  return impl_->fatal();
}

// Shared with the posted task, which may run after WaitFor has timed out, or be destroyed without
// running.
bool HttpServer::Responsive(std::chrono::nanoseconds wait) {
  // Shared with the task, which may run (or be dropped with the context) after the wait.
  auto ran = std::make_shared<StopSignal>();
  asio::post(impl_->ioc(), [ran] { ran->Close(); });
  return ran->WaitFor(wait);
}

// Only sets the flag and posts CloseAll. If Serve never runs, the task stays queued, and Serve
// returns at once because closed_ is set.
void HttpServer::Close() {
  {
    MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  Impl* impl = impl_.get();
  asio::post(impl->ioc(), [impl] { impl->CloseAll(); });
}

}  // namespace orvitane::server
