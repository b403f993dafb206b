#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/tcp_client.h"

#include "common/format.h"
#include "net/internal/resolver_error.h"

namespace orvitane::net {

namespace {

using namespace std::chrono_literals;

// Every address but the last gets at least this share of the limit, as other dialers do.
constexpr auto kMinAttempt = 2s;

// Waits for `events` on fd until `deadline`; ok when ready, kErrTimeout when it passed.
Error waitFor(int fd, short events, MonoTime deadline) {
  for (;;) {
    auto left = deadline - MonoClock::now();
    if (left <= MonoClock::duration::zero()) return Error(kErrTimeout);
    // Round up so that a wake-up never comes before the deadline and spins.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 60'000)));
    if (rc > 0) return Error();  // errors and hang-ups surface in the next read or write
    if (rc < 0 && errno != EINTR) return Error::FromErrno(errno);
  }
}

Result<int> connectOne(const addrinfo& ai, MonoTime deadline) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return Error::FromErrno(errno);
  Error err;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      err = Error::FromErrno(errno);
    } else if (err = waitFor(fd, POLLOUT, deadline); err.ok()) {
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
      if (soErr != 0) err = Error::FromErrno(soErr);
    }
  }
  if (!err.ok()) {
    ::close(fd);
    return err;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<TcpStream>> TcpStream::Connect(const std::string& host, uint16_t port,
                                                      MonoTime deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    return ResolverError(fmt::format("Name {} nicht auflösbar", Quote(host)), rc, errno);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);

  size_t left = 0;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) ++left;
  Error first;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next, --left) {
    auto now = MonoClock::now();
    if (now >= deadline) {
      if (first.ok()) first = Error(kErrTimeout);
      break;
    }
    // Share the time among the remaining addresses so that one silent address cannot use
    // it all up.
    auto share = (deadline - now) / static_cast<int64_t>(left);
    auto attemptEnd = std::min(deadline, now + std::max<MonoClock::duration>(share, kMinAttempt));
    auto fd = connectOne(*ai, attemptEnd);
    if (fd.ok()) return std::unique_ptr<TcpStream>(new TcpStream(*fd));
    if (first.ok()) first = fd.error();
  }
  if (first.ok()) first = Error(fmt::format("keine Adresse für {} gefunden", Quote(host)));
  return first;
}

TcpStream::~TcpStream() { ::close(fd_); }

IoStep TcpStream::TryRead(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got >= 0) return {static_cast<size_t>(got), false, {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, true, {}};
    return {0, false, Error::FromErrno(errno)};
  }
}

IoStep TcpStream::TryWrite(const char* buf, size_t n) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone away gives EPIPE instead of killing the process.
    ssize_t put = ::send(fd_, buf, n, MSG_NOSIGNAL);
    if (put >= 0) return {static_cast<size_t>(put), false, {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, true, {}};
    return {0, false, Error::FromErrno(errno)};
  }
}

Error TcpStream::WaitReadable(MonoTime deadline) { return waitFor(fd_, POLLIN, deadline); }
Error TcpStream::WaitWritable(MonoTime deadline) { return waitFor(fd_, POLLOUT, deadline); }

}  // namespace orvitane::net
