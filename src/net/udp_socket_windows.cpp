// The UDP socket on Winsock. The socket is non-blocking and signals arrivals through an
// event (WSAEventSelect); a receive waits on that event and on a second one that Close sets,
// so closing releases a blocked receive without pulling the socket from under it.
// There is no recvmmsg/sendmmsg: the batch calls move one datagram per call.
#include "net/internal/winsock.h"  // first: the other system headers need it

#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "net/internal/in_flight.h"
#include "net/internal/sockaddr_windows.h"
#include "net/udp_socket.h"

namespace orvitane::net {

namespace {

// The largest UDP payload over IPv4.
constexpr size_t kMaxDatagram = 65536;

// How long a send waits for room in a full send buffer before it gives up.
constexpr long kSendWaitMs = 1000;

}  // namespace

struct UdpSocket::Impl {
  Impl(SOCKET s, HANDLE r, HANDLE w, uint16_t p) : sock(s), readable(r), wake(w), port(p) {}
  ~Impl() {
    calls.Close();
    ::CloseHandle(readable);
    ::CloseHandle(wake);
  }
  const SOCKET sock;
  const HANDLE readable;  // set by Winsock when a datagram arrives
  const HANDLE wake;      // set by Close
  const uint16_t port;
  std::atomic<int> timeoutMs{-1};  // how long a receive waits for a datagram; -1: no limit
  InFlight calls{[this] { ::closesocket(sock); }};
};

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::~UdpSocket() = default;

void UdpSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
  impl_->timeoutMs.store(TimeoutMillis(timeout), std::memory_order_relaxed);
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::Bind(uint16_t port) {
  EnsureWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return LastSocketError();
  auto fail = [s](Error err) {
    ::closesocket(s);
    return err;
  };
  // Exclusive, as a bound port is on Linux: no other socket may take it over.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  // A datagram to a peer whose port is closed makes Windows fail the next receive with
  // WSAECONNRESET (from the ICMP answer); a master must not care which slaves went away.
  BOOL off = FALSE;
  DWORD bytes = 0;
  ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &bytes, nullptr, nullptr);
  sockaddr_in sa = ToSockaddr(Endpoint{INADDR_ANY, port});
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail(LastSocketError());
  sockaddr_in bound{};
  int len = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail(LastSocketError());
  HANDLE readable = ::WSACreateEvent();
  if (readable == WSA_INVALID_EVENT) return fail(LastSocketError());
  // Also makes the socket non-blocking.
  if (::WSAEventSelect(s, readable, FD_READ) != 0) {
    Error err = LastSocketError();
    ::WSACloseEvent(readable);
    return fail(err);
  }
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) {
    Error err = WindowsError(::GetLastError());
    ::WSACloseEvent(readable);
    return fail(err);
  }
  return std::unique_ptr<UdpSocket>(
      new UdpSocket(std::make_unique<Impl>(s, readable, wake, ntohs(bound.sin_port))));
}

uint16_t UdpSocket::LocalPort() const { return impl_->port; }

Error UdpSocket::SendTo(const Endpoint& to, std::span<const uint8_t> data) {
  InFlight::Call call(impl_->calls);
  if (!call.entered()) return kErrClosed;
  sockaddr_in sa = ToSockaddr(to);
  for (;;) {
    int n = ::sendto(impl_->sock, reinterpret_cast<const char*>(data.data()),
                     static_cast<int>(data.size()), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n != SOCKET_ERROR) return Error();
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return LastSocketError();
    // The send buffer is full: wait for room, but not for ever.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(impl_->sock, &writable);
    timeval tv{kSendWaitMs / 1000, (kSendWaitMs % 1000) * 1000};
    int rc = ::select(0, nullptr, &writable, nullptr, &tv);
    if (rc == 0) return WindowsError(WSAEWOULDBLOCK);
    if (rc == SOCKET_ERROR) return LastSocketError();
  }
}

Result<Datagram> UdpSocket::Receive(std::span<uint8_t> buffer) {
  InFlight::Call call(impl_->calls);
  if (!call.entered()) return kErrClosed;
  for (;;) {
    if (impl_->calls.IsClosed()) return kErrClosed;
    // Reset before the try: a datagram arriving after it sets the event again.
    ::WSAResetEvent(impl_->readable);
    sockaddr_in sa{};
    int salen = sizeof sa;
    // Windows drops what does not fit and does not tell the real length; a buffer for the
    // largest datagram gives it, so that a long one is recognised as exactly that.
    thread_local std::vector<char> scratch(kMaxDatagram);
    int n = ::recvfrom(impl_->sock, scratch.data(), static_cast<int>(scratch.size()), 0,
                       reinterpret_cast<sockaddr*>(&sa), &salen);
    if (n != SOCKET_ERROR) {
      Datagram d;
      d.size = static_cast<size_t>(n);
      d.truncated = d.size > buffer.size();
      std::memcpy(buffer.data(), scratch.data(), std::min(d.size, buffer.size()));
      d.from = EndpointOf(sa);
      return d;
    }
    int code = ::WSAGetLastError();
    if (code == WSAECONNRESET || code == WSAENETRESET) continue;
    if (code != WSAEWOULDBLOCK) return WindowsError(static_cast<unsigned long>(code));
    HANDLE events[2] = {impl_->readable, impl_->wake};
    const int timeout = impl_->timeoutMs.load(std::memory_order_relaxed);
    DWORD w = ::WaitForMultipleObjects(2, events, FALSE,
                                       timeout < 0 ? INFINITE : static_cast<DWORD>(timeout));
    if (w == WAIT_OBJECT_0 + 1) return kErrClosed;
    if (w == WAIT_TIMEOUT) return kErrTimeout;
    if (w == WAIT_FAILED) return WindowsError(::GetLastError());
  }
}

Result<size_t> UdpSocket::ReceiveBatch(std::span<ReceiveSlot> slots) {
  if (slots.empty()) {
    if (impl_->calls.IsClosed()) return kErrClosed;
    return size_t{0};
  }
  ASSIGN_OR_RETURN(slots[0].got, Receive(slots[0].buffer));
  return size_t{1};
}

void UdpSocket::SendBatch(std::span<SendSlot> slots) {
  for (SendSlot& s : slots) s.result = SendTo(s.to, s.data);
}

void UdpSocket::Close() {
  if (!impl_->calls.Close()) return;
  ::SetEvent(impl_->wake);
}

}  // namespace orvitane::net
