/*
 * Implements Connection on Linux sockets with poll, recv and send. Reads go through a 4096-byte
 * buffer, so bytes of a pipelined request stay there for the next WaitForRequest. BeginRequest
 * sets a byte budget and a deadline for the header, and BeginHandler lifts both. read charges
 * every byte it hands out against the budget and fails once the budget is spent, while the header
 * deadline shortens each poll in is_readable. Current and Scope track, through a thread-local
 * pointer, which connection each thread is serving.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/connection.h"

namespace orvitane::server {

namespace {

constexpr size_t kReadBuffer = 4096;

// Scopes nest: each Scope saves the pointer it replaces and puts it back when it ends.
thread_local Connection* tCurrent = nullptr;

// Waits for the socket; true when the event (or an error or hang-up) is there.
bool waitFor(int fd, short events, int millis) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, millis);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

void ipAndPort(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    port = ntohs(in6->sin6_port);
  }
  // An unknown address family leaves ip empty and port unchanged.
  ip = buf;
}

}  // namespace

Connection::Connection(int fd, Timeouts timeouts)
    : fd_(fd), timeouts_(timeouts), buf_(kReadBuffer) {}

Connection::~Connection() = default;

// Example: a 5000 ms read timeout with 1200 ms left before the header deadline gives 1200; once
// the deadline has passed it gives 0.
int Connection::waitMillis(std::chrono::milliseconds timeout) const {
  if (headerDeadline_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *headerDeadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    timeout = std::min(timeout, left);
  }
  return static_cast<int>(timeout.count());
}

bool Connection::is_readable() const {
  if (bufOff_ < bufLen_) return true;
  int millis = waitMillis(timeouts_.read);
  // A 0 from a passed header deadline ends the read at once instead of polling.
  if (millis == 0 && headerDeadline_) return false;
  return waitFor(fd_, POLLIN, millis);
}

bool Connection::is_writable() const {
  return waitFor(fd_, POLLOUT, static_cast<int>(timeouts_.write.count()));
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (budget_) {
    if (*budget_ == 0) {
      limitHit_ = true;
      return -1;
    }
    // Example: with a budget of 10 and size 4096, at most 10 bytes are copied. The budget is then
    // 0, so the next read fails and sets limitHit_.
    size = static_cast<size_t>(std::min<uint64_t>(size, *budget_));
  }
  if (bufOff_ >= bufLen_) {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      // recv fills the whole buffer whatever size is; bytes beyond size stay buffered and are
      // charged only when they are handed out.
      n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    } while (n < 0 && errno == EINTR);
    // 0 (the peer closed) and -1 go straight to the caller, and the buffer stays empty.
    if (n <= 0) return n;
    bufOff_ = 0;
    bufLen_ = static_cast<size_t>(n);
  }
  size_t n = std::min(size, bufLen_ - bufOff_);
  std::memcpy(ptr, buf_.data() + bufOff_, n);
  bufOff_ += n;
  if (budget_) *budget_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL stops a peer that has closed from raising SIGPIPE. A short write is returned as
    // it is, for the caller to continue.
    n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ipAndPort(ss, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ipAndPort(ss, ip, port);
}

bool Connection::WaitForRequest(std::chrono::milliseconds idle) {
  if (bufOff_ < bufLen_) return true;  // a pipelined request is already here
  return waitFor(fd_, POLLIN, static_cast<int>(idle.count()));
}

void Connection::BeginRequest(uint64_t headerBytes, std::chrono::milliseconds headerTime) {
  budget_ = headerBytes;
  headerDeadline_ = std::chrono::steady_clock::now() + headerTime;
}

void Connection::BeginHandler() {
  budget_.reset();
  headerDeadline_.reset();
}

void Connection::LimitReads(uint64_t n) { budget_ = n; }

void Connection::UnlimitReads() { budget_.reset(); }

// shutdown instead of close: the fd stays valid for the thread using it, while that thread's
// blocked poll and recv return.
void Connection::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

Connection* Connection::Current() { return tCurrent; }

Connection::Scope::Scope(Connection* c) : previous_(tCurrent) { tCurrent = c; }

Connection::Scope::~Scope() { tCurrent = previous_; }

}  // namespace orvitane::server
