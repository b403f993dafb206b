/*
 * POSIX socket calls behind TcpStream. PosixConnectCalls resolves the host once and then opens
 * non-blocking connections to the chosen address. waitFor turns poll into deadline waits. TryRead
 * and TryWrite map each recv and send result to an IoStep.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/internal/resolver_error.h"
#include "net/internal/tcp_client_rules.h"
#include "net/tcp_client.h"

namespace orvitane::net {

namespace {

// Waits for `events` on fd until `deadline`; ok when ready, kErrTimeout when it passed.
Error waitFor(int fd, short events, MonoTime deadline) {
  // Loops after EINTR, and after poll times out on the 60 s cap while the deadline is still ahead.
  for (;;) {
    std::optional<int> ms = WaitMillis(MonoClock::now(), deadline);
    if (!ms) return Error(kErrTimeout);
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, *ms);
    if (rc > 0) return Error();  // errors and hang-ups surface in the next read or write
    if (rc < 0 && errno != EINTR) return Error::FromErrno(errno);
  }
}

// Lookup must run before Connect. found_ owns the address list, and addrs_ points into it, so
// indices stay valid for the object's lifetime.
class PosixConnectCalls final : public ConnectCalls {
 public:
  Result<size_t> Lookup(const std::string& host, uint16_t port, std::string_view context) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as decimal text, so service-name lookup is skipped.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) return ResolverError(context, rc, errno);
    found_.reset(list);
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) addrs_.push_back(ai);
    return addrs_.size();
  }

  Result<int> Connect(size_t index, MonoTime end) override {
    const addrinfo& ai = *addrs_.at(index);
    // A non-blocking socket makes connect return at once, so the wait can end at `end`.
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return Error::FromErrno(errno);
    Error err;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        err = Error::FromErrno(errno);
      } else if (err = waitFor(fd, POLLOUT, end); err.ok()) {
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
        if (soErr != 0) err = Error::FromErrno(soErr);
      }
    }
    // The socket is closed on every failure path, so only a returned fd needs its owner.
    if (!err.ok()) {
      ::close(fd);
      return err;
    }
    return fd;
  }

 private:
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found_{nullptr, ::freeaddrinfo};
  std::vector<const addrinfo*> addrs_;
};

}  // namespace

std::unique_ptr<ConnectCalls> SystemConnectCalls() { return std::make_unique<PosixConnectCalls>(); }

TcpStream::~TcpStream() { ::close(fd_); }

IoStep TcpStream::TryRead(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    // got == 0 is end of stream; the IoStep has no error and wouldBlock false.
    if (got >= 0) return {static_cast<size_t>(got), false, {}};
    if (errno == EINTR) continue;
    // Reports that the call would block, so the caller waits with WaitReadable before trying
    // again.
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
