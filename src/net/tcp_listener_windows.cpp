#include "net/internal/winsock.h"  // first: the other system headers need it

#include "net/internal/resolver_error.h"
#include "net/internal/sockaddr_windows.h"
#include "net/internal/tcp_listener_rules.h"

namespace orvitane::net {

namespace {

class WindowsListenerCalls final : public ListenerCalls {
 public:
  WindowsListenerCalls() { EnsureWinsock(); }

  Result<std::vector<Family>> Lookup(const std::string& host, const std::string& port,
                                     std::string_view context) override {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    ADDRINFOW* list = nullptr;
    int rc = ::GetAddrInfoW(Wide(host).c_str(), Wide(port).c_str(), &hints, &list);
    if (rc != 0) return ResolverError(context, rc, 0);
    found_.reset(list);
    addrs_.clear();
    std::vector<Family> families;
    for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
      addrs_.push_back(ai);
      families.push_back(IpAddressOf(*ai->ai_addr).family);
    }
    return families;
  }

  // The socket is overlapped (Asio's I/O completion port needs that) and not inherited by
  // child processes.
  Result<int> Listen(size_t index, bool dualStack) override {
    const ADDRINFOW& ai = *addrs_.at(index);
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
    const char* step = nullptr;
    if (::bind(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
      step = "bind";
    } else if (::listen(s, SOMAXCONN) != 0) {
      step = "listen";
    } else {
      // Socket handles are kernel handles, whose values fit in 32 bits on 64-bit Windows.
      return static_cast<int>(s);
    }
    Error err = Error::Wrap(step, LastSocketError());
    ::closesocket(s);
    return err;
  }

  Result<BoundAddress> LocalAddress(int fd) override {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      return Error::Wrap("getsockname", LastSocketError());
    }
    const auto& sa = reinterpret_cast<const sockaddr&>(ss);
    return BoundAddress{IpAddressOf(sa), PortOf(sa)};
  }

  void Close(int fd) override { ::closesocket(static_cast<SOCKET>(fd)); }

 private:
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> found_{nullptr, ::FreeAddrInfoW};
  std::vector<const ADDRINFOW*> addrs_;
};

}  // namespace

std::unique_ptr<ListenerCalls> SystemListenerCalls() { return std::make_unique<WindowsListenerCalls>(); }

void CloseSocket(int fd) {
  if (fd < 0) return;
  SOCKET s = static_cast<SOCKET>(fd);
  ::shutdown(s, SD_BOTH);
  ::closesocket(s);
}

}  // namespace orvitane::net
