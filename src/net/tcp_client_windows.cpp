#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/format.h"
#include "net/internal/resolver_error.h"
#include "net/internal/winsock.h"
#include "net/tcp_client.h"

namespace orvitane::net {

namespace {

using namespace std::chrono_literals;

// Every address but the last gets at least this share of the limit, as other dialers do.
constexpr auto kMinAttempt = 2s;

SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }

// Waits until the socket is readable (or writable) or `deadline` has passed (kErrTimeout).
// A failed connect shows in the exception set; it is ready then too, and the next call
// reports the error.
Error waitFor(SOCKET s, bool write, MonoTime deadline) {
  for (;;) {
    auto left = deadline - MonoClock::now();
    if (left <= MonoClock::duration::zero()) return Error(kErrTimeout);
    // Round up so that a wake-up never comes before the deadline and spins.
    auto ms = std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    int rc = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (rc > 0) return Error();
    if (rc == SOCKET_ERROR) return LastSocketError();
  }
}

Result<SOCKET> connectOne(const ADDRINFOW& ai, MonoTime deadline) {
  SOCKET s = ::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return LastSocketError();
  u_long nonBlocking = 1;
  Error err;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    err = LastSocketError();
  } else if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      err = LastSocketError();
    } else if (err = waitFor(s, true, deadline); err.ok()) {
      int soErr = 0;
      int len = sizeof soErr;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
        soErr = ::WSAGetLastError();
      }
      if (soErr != 0) err = WindowsError(static_cast<unsigned long>(soErr));
    }
  }
  if (!err.ok()) {
    ::closesocket(s);
    return err;
  }
  return s;
}

IoStep failedStep() {
  int code = ::WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return {0, true, {}};
  return {0, false, WindowsError(static_cast<unsigned long>(code))};
}

}  // namespace

Result<std::unique_ptr<TcpStream>> TcpStream::Connect(const std::string& host, uint16_t port,
                                                      MonoTime deadline) {
  EnsureWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  int rc = ::GetAddrInfoW(Wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &list);
  if (rc != 0) return ResolverError(fmt::format("Name {} nicht auflösbar", Quote(host)), rc, 0);
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> guard(list, &::FreeAddrInfoW);

  size_t left = 0;
  for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) ++left;
  Error first;
  for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next, --left) {
    auto now = MonoClock::now();
    if (now >= deadline) {
      if (first.ok()) first = Error(kErrTimeout);
      break;
    }
    // Share the time among the remaining addresses so that one silent address cannot use
    // it all up.
    auto share = (deadline - now) / static_cast<int64_t>(left);
    auto attemptEnd = std::min(deadline, now + std::max<MonoClock::duration>(share, kMinAttempt));
    auto s = connectOne(*ai, attemptEnd);
    // Socket handles are kernel handles, whose values fit in 32 bits on 64-bit Windows.
    if (s.ok()) return std::unique_ptr<TcpStream>(new TcpStream(static_cast<int>(*s)));
    if (first.ok()) first = s.error();
  }
  if (first.ok()) first = Error(fmt::format("keine Adresse für {} gefunden", Quote(host)));
  return first;
}

TcpStream::~TcpStream() { ::closesocket(sock(fd_)); }

IoStep TcpStream::TryRead(char* buf, size_t n) {
  int got = ::recv(sock(fd_), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
  if (got >= 0) return {static_cast<size_t>(got), false, {}};
  return failedStep();
}

IoStep TcpStream::TryWrite(const char* buf, size_t n) {
  int put = ::send(sock(fd_), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
  if (put >= 0) return {static_cast<size_t>(put), false, {}};
  return failedStep();
}

Error TcpStream::WaitReadable(MonoTime deadline) { return waitFor(sock(fd_), false, deadline); }
Error TcpStream::WaitWritable(MonoTime deadline) { return waitFor(sock(fd_), true, deadline); }

}  // namespace orvitane::net
