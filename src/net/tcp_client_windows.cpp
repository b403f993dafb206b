/*
 * Winsock calls behind TcpStream. WindowsConnectCalls resolves once, then connects each address in
 * non-blocking mode. waitFor uses select with an exception set, and failedStep maps
 * WSAGetLastError to an IoStep. Socket handles travel as int through TcpStream and are converted
 * back by sock.
 */
#include "net/internal/winsock.h"  // first: the other system headers need it

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/internal/resolver_error.h"
#include "net/internal/tcp_client_rules.h"
#include "net/tcp_client.h"

namespace orvitane::net {

namespace {

// Turns the stored int back into the Winsock handle.
SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }

// Waits until the socket is readable (or writable) or `deadline` has passed (kErrTimeout).
// A failed connect shows in the exception set; it is ready then too, and the next call
// reports the error.
Error waitFor(SOCKET s, bool write, MonoTime deadline) {
  for (;;) {
    std::optional<int> ms = WaitMillis(MonoClock::now(), deadline);
    if (!ms) return Error(kErrTimeout);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds, e.g. 1500 gives {1, 500000}.
    timeval tv{*ms / 1000, (*ms % 1000) * 1000};
    // Winsock ignores the first argument. The exception set catches a failed non-blocking connect,
    // which does not signal in the write set.
    int rc = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (rc > 0) return Error();
    // A return of 0 is select's timeout; the loop re-checks the deadline, which matters after the
    // 60 s cap.
    if (rc == SOCKET_ERROR) return LastSocketError();
  }
}

// Must run right after the failed recv or send, before any other Winsock call replaces the last
// error.
IoStep failedStep() {
  int code = ::WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return {0, true, {}};
  return {0, false, WindowsError(static_cast<unsigned long>(code))};
}

class WindowsConnectCalls final : public ConnectCalls {
 public:
  // Every instance starts Winsock before Lookup can call GetAddrInfoW.
  WindowsConnectCalls() { EnsureWinsock(); }

  Result<size_t> Lookup(const std::string& host, uint16_t port, std::string_view context) override {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* list = nullptr;
    int rc = ::GetAddrInfoW(Wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &list);
    if (rc != 0) return ResolverError(context, rc, 0);
    found_.reset(list);
    for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) addrs_.push_back(ai);
    return addrs_.size();
  }

  Result<int> Connect(size_t index, MonoTime end) override {
    const ADDRINFOW& ai = *addrs_.at(index);
    SOCKET s = ::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                            WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return LastSocketError();
    // FIONBIO puts the socket in non-blocking mode, so connect returns at once.
    u_long nonBlocking = 1;
    Error err;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
      err = LastSocketError();
    } else if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
      // On Winsock an in-progress non-blocking connect fails with WSAEWOULDBLOCK instead of
      // EINPROGRESS.
      if (::WSAGetLastError() != WSAEWOULDBLOCK) {
        err = LastSocketError();
      } else if (err = waitFor(s, true, end); err.ok()) {
        // After the wait, SO_ERROR holds the outcome of the connect; 0 means it succeeded.
        int soErr = 0;
        int len = sizeof soErr;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
          soErr = ::WSAGetLastError();
        }
        if (soErr != 0) err = WindowsError(static_cast<unsigned long>(soErr));
      }
    }
    // The socket is closed on every failure path.
    if (!err.ok()) {
      ::closesocket(s);
      return err;
    }
    // Socket handles are kernel handles, whose values fit in 32 bits on 64-bit Windows.
    return static_cast<int>(s);
  }

 private:
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> found_{nullptr, ::FreeAddrInfoW};
  std::vector<const ADDRINFOW*> addrs_;
};

}  // namespace

std::unique_ptr<ConnectCalls> SystemConnectCalls() { return std::make_unique<WindowsConnectCalls>(); }

TcpStream::~TcpStream() { ::closesocket(sock(fd_)); }

IoStep TcpStream::TryRead(char* buf, size_t n) {
  // recv takes an int length; capping at 2^30 keeps a huge n from wrapping negative and gives a
  // short count instead.
  int got = ::recv(sock(fd_), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
  if (got >= 0) return {static_cast<size_t>(got), false, {}};
  return failedStep();
}

IoStep TcpStream::TryWrite(const char* buf, size_t n) {
  // The same int cap as TryRead, so a large buffer is sent in parts.
  int put = ::send(sock(fd_), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
  if (put >= 0) return {static_cast<size_t>(put), false, {}};
  return failedStep();
}

Error TcpStream::WaitReadable(MonoTime deadline) { return waitFor(sock(fd_), false, deadline); }
Error TcpStream::WaitWritable(MonoTime deadline) { return waitFor(sock(fd_), true, deadline); }

}  // namespace orvitane::net
