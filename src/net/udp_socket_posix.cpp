/*
 * Implements UdpSocket on POSIX with Linux calls: every wait is a poll on the socket together with
 * an eventfd, while the reads themselves never block, so a Close from another thread can always
 * end a wait. SendTo, Receive and the batch calls first enter impl_->calls and give up with
 * kErrClosed when that fails. Close marks calls closed and then signals the eventfd. The socket
 * descriptor is closed only through the function handed to calls, and the eventfd in the Impl
 * destructor. The batch calls move up to kMaxBatch datagrams per system call.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "net/internal/in_flight.h"
#include "net/internal/sockaddr_posix.h"
#include "net/udp_socket.h"

namespace orvitane::net {

namespace {

// recvmmsg and sendmmsg take this many datagrams at most per call; a larger batch is cut.
constexpr size_t kMaxBatch = 64;

}  // namespace

struct UdpSocket::Impl {
  Impl(int f, int w, uint16_t p) : fd(f), wakeFd(w), port(p) {}
  ~Impl() {
    calls.Close();
    ::close(wakeFd);
  }
  const int fd;
  const int wakeFd;  // an eventfd that Close signals, so a blocked Receive wakes up
  // Taken from getsockname in Bind, so with port 0 it holds the port the system chose.
  const uint16_t port;
  // Atomic because SetReceiveTimeout may run while another thread waits; each poll reads it as it
  // starts, so a change applies from the next wait on.
  std::atomic<int> timeoutMs{-1};  // how long a receive waits for a datagram; -1: no limit
  // calls is handed the close of fd, so the socket is closed through InFlight, while ~Impl itself
  // closes only wakeFd.
  InFlight calls{[this] { ::close(fd); }};
};

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::~UdpSocket() = default;

// Each failure path closes every descriptor opened so far and returns the errno saved before that
// close, since close may overwrite errno.
Result<std::unique_ptr<UdpSocket>> UdpSocket::Bind(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::FromErrno(errno);
  sockaddr_in sa = ToSockaddr(Endpoint{INADDR_ANY, port});
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err);
  }
  // Non-blocking so that Close's write cannot block; no code reads the counter, so once written
  // the eventfd stays readable and every later poll wakes at once.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // getsockname gives the port actually bound: Bind(0) might get, say, 40123, which LocalPort then
  // returns.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    int err = errno;
    ::close(fd);
    ::close(wake);
    return Error::FromErrno(err);
  }
  return std::unique_ptr<UdpSocket>(
      new UdpSocket(std::make_unique<Impl>(fd, wake, ntohs(bound.sin_port))));
}

uint16_t UdpSocket::LocalPort() const { return impl_->port; }

void UdpSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
  // Stores the clamped value: 0 ms or -5 ms both become -1, which poll takes as no limit.
  impl_->timeoutMs.store(TimeoutMillis(timeout), std::memory_order_relaxed);
}

Error UdpSocket::SendTo(const Endpoint& to, std::span<const uint8_t> data) {
  InFlight::Call call(impl_->calls);
  if (!call.entered()) return kErrClosed;
  sockaddr_in sa = ToSockaddr(to);
  ssize_t n;
  do {
    // MSG_NOSIGNAL keeps a send on a failing socket from raising SIGPIPE; a send interrupted by a
    // signal is repeated.
    n = ::sendto(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno);
  return Error();
}

Result<Datagram> UdpSocket::Receive(std::span<uint8_t> buffer) {
  InFlight::Call call(impl_->calls);
  if (!call.entered()) return kErrClosed;
  for (;;) {
    // Checked on every pass, so a retry after EINTR or a lost read never starts a new wait on a
    // closed socket.
    if (impl_->calls.IsClosed()) return kErrClosed;
    pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wakeFd, POLLIN, 0}};
    int r = ::poll(fds, 2, impl_->timeoutMs.load(std::memory_order_relaxed));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    if (r == 0) return kErrTimeout;
    // The eventfd wins over a ready socket: once Close has signalled, datagrams still queued are
    // no longer returned.
    if (fds[1].revents != 0 || impl_->calls.IsClosed()) return kErrClosed;
    // POLLERR also leads on to recvmsg, so a pending socket error is returned instead of looping.
    if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;

    sockaddr_in sa{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_TRUNC makes the kernel report the datagram's real length, so an oversized
    // datagram is recognised instead of being read as its first bytes.
    ssize_t n = ::recvmsg(impl_->fd, &msg, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    Datagram d;
    d.size = static_cast<size_t>(n);
    // With MSG_TRUNC n is the full length: a 3000-byte datagram into a 2048-byte buffer gives size
    // 3000, truncated true, and 2048 bytes stored.
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0 || d.size > buffer.size();
    d.from = EndpointOf(sa);
    return d;
  }
}

Result<size_t> UdpSocket::ReceiveBatch(std::span<ReceiveSlot> slots) {
  InFlight::Call call(impl_->calls);
  if (!call.entered()) return kErrClosed;
  if (slots.empty()) return size_t{0};
  // At most kMaxBatch slots take part; with 100 slots, slots 64 to 99 are never written.
  const size_t count = std::min(slots.size(), kMaxBatch);
  sockaddr_in from[kMaxBatch];
  iovec iov[kMaxBatch];
  mmsghdr msgs[kMaxBatch];
  for (;;) {
    if (impl_->calls.IsClosed()) return kErrClosed;
    // What is waiting is taken first; poll only when nothing is, so that a busy socket costs
    // one system call per batch.
    for (size_t i = 0; i < count; ++i) {
      // The headers are rebuilt on each pass because recvmmsg writes back into msg_namelen,
      // msg_flags and msg_len.
      iov[i] = iovec{slots[i].buffer.data(), slots[i].buffer.size()};
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC: the real length of an oversized datagram, as in Receive.
    int n = ::recvmmsg(impl_->fd, msgs, static_cast<unsigned>(count), MSG_TRUNC | MSG_DONTWAIT,
                       nullptr);
    // n datagrams fill slots 0 to n-1 in arrival order; 5 waiting with 64 slots gives 5, and slots
    // 5 onward keep their old contents.
    if (n > 0) {
      for (int i = 0; i < n; ++i) {
        Datagram& d = slots[i].got;
        d.size = msgs[i].msg_len;
        d.truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || d.size > slots[i].buffer.size();
        d.from = EndpointOf(from[i]);
      }
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Error::FromErrno(errno);
    }
    pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wakeFd, POLLIN, 0}};
    int r = ::poll(fds, 2, impl_->timeoutMs.load(std::memory_order_relaxed));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    if (r == 0) return kErrTimeout;
    // A readable socket sends the loop back to recvmmsg; the closed check at the top catches a
    // Close that came meanwhile.
    if (fds[1].revents != 0) return kErrClosed;
  }
}

void UdpSocket::SendBatch(std::span<SendSlot> slots) {
  InFlight::Call call(impl_->calls);
  if (!call.entered()) {
    // On a closed socket every slot reports kErrClosed and nothing is sent.
    for (SendSlot& s : slots) s.result = kErrClosed;
    return;
  }
  sockaddr_in to[kMaxBatch];
  iovec iov[kMaxBatch];
  mmsghdr msgs[kMaxBatch];
  size_t done = 0;
  while (done < slots.size()) {
    // Slots go out in chunks of at most kMaxBatch; 150 slots, each chunk fully sent, go as 64, 64
    // and 22.
    const size_t count = std::min(slots.size() - done, kMaxBatch);
    for (size_t i = 0; i < count; ++i) {
      SendSlot& s = slots[done + i];
      to[i] = ToSockaddr(s.to);
      // iovec's iov_base is a non-const pointer; sendmmsg only reads through it.
      iov[i] = iovec{const_cast<uint8_t*>(s.data.data()), s.data.size()};
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &to[i];
      msgs[i].msg_hdr.msg_namelen = sizeof to[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::sendmmsg(impl_->fd, msgs, static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The first datagram failed; the ones after it get their own try.
      slots[done].result = Error::FromErrno(errno);
      ++done;
      continue;
    }
    // sendmmsg may send fewer than count: the first n slots succeeded, and the next pass starts at
    // the first unsent one.
    for (int i = 0; i < n; ++i) slots[done + i].result = Error();
    done += static_cast<size_t>(n);
  }
}

void UdpSocket::Close() {
  // The eventfd is signalled only when calls.Close() reports true, so a repeated Close adds
  // nothing; the write's result is not checked.
  if (!impl_->calls.Close()) return;
  uint64_t one = 1;
  ssize_t ignored = ::write(impl_->wakeFd, &one, sizeof one);
  (void)ignored;
}

}  // namespace orvitane::net
