#include <fmt/format.h>

#include <memory>
#include <vector>

#include "net/host_port.h"
#include "net/internal/resolver_error.h"
#include "net/internal/winsock.h"
#include "net/tcp_listener.h"

namespace orvitane::net {

namespace {

std::string addressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return JoinHostPort(buf, std::to_string(ntohs(in->sin_port)));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  return JoinHostPort(buf, std::to_string(ntohs(in6->sin6_port)));
}

// Binds and listens on one address; the error names the failing step. The socket is
// overlapped (Asio's I/O completion port needs that) and not inherited by child processes.
Result<SOCKET> listenOn(const ADDRINFOW& ai, bool dualStack) {
  SOCKET s = ::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Error::Wrap("socket", LastSocketError());
  // Windows lets SO_REUSEADDR take over a port in use; exclusive use makes a second copy
  // of the program fail instead, as it does on Linux.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (ai.ai_family == AF_INET6) {
    DWORD v6only = dualStack ? 0 : 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
  }
  if (::bind(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    Error err = Error::Wrap("bind", LastSocketError());
    ::closesocket(s);
    return err;
  }
  if (::listen(s, SOMAXCONN) != 0) {
    Error err = Error::Wrap("listen", LastSocketError());
    ::closesocket(s);
    return err;
  }
  return s;
}

}  // namespace

Result<Listener> OpenListener(std::string_view addr) {
  EnsureWinsock();
  Result<HostPort> hp = SplitHostPort(addr);
  if (!hp.ok()) return Error::Wrap("listen tcp", hp.error());
  std::string port = hp->port.empty() ? "0" : hp->port;
  bool wildcard = hp->host.empty() || hp->host == "0.0.0.0" || hp->host == "::";
  // Every interface: the IPv6 wildcard also takes IPv4 connections; without IPv6 the IPv4
  // wildcard serves.
  std::vector<std::string> hosts;
  if (wildcard) {
    hosts = {"::", "0.0.0.0"};
  } else {
    hosts = {hp->host};
  }

  Error firstErr;
  for (const std::string& host : hosts) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    ADDRINFOW* found = nullptr;
    int rc = ::GetAddrInfoW(Wide(host).c_str(), Wide(port).c_str(), &hints, &found);
    if (rc != 0) {
      if (firstErr.ok()) firstErr = ResolverError(fmt::format("listen tcp: lookup {}", addr), rc, 0);
      continue;
    }
    std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> guard(found, ::FreeAddrInfoW);
    std::vector<const ADDRINFOW*> order;
    for (const ADDRINFOW* ai = found; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) order.push_back(ai);
    }
    for (const ADDRINFOW* ai = found; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET6) order.push_back(ai);
    }
    for (const ADDRINFOW* ai : order) {
      Result<SOCKET> s = listenOn(*ai, wildcard);
      if (!s.ok()) {
        if (firstErr.ok()) firstErr = Error::Wrap(fmt::format("listen tcp {}", addr), s.error());
        continue;
      }
      sockaddr_storage ss{};
      int len = sizeof ss;
      if (::getsockname(*s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        Error err = Error::Wrap(fmt::format("listen tcp {}: getsockname", addr), LastSocketError());
        ::closesocket(*s);
        return err;
      }
      // Socket handles are kernel handles, whose values fit in 32 bits on 64-bit Windows.
      return Listener{static_cast<int>(*s), addressText(ss), ss.ss_family == AF_INET6};
    }
    if (!wildcard || (firstErr.code() != std::errc::address_family_not_supported &&
                      firstErr.code() != std::errc::address_not_available)) {
      break;
    }
    firstErr = Error();
  }
  if (firstErr.ok()) firstErr = Error(fmt::format("listen tcp {}: no usable address", addr));
  return firstErr;
}

void CloseSocket(int fd) {
  if (fd < 0) return;
  SOCKET s = static_cast<SOCKET>(fd);
  ::shutdown(s, SD_BOTH);
  ::closesocket(s);
}

}  // namespace orvitane::net
