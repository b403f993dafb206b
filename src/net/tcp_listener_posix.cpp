/*
 * POSIX socket calls behind OpenListenerWith. Lookup must come first: it stores the address list
 * that Listen's index refers to and returns the families for ordering. Listen binds and listens,
 * LocalAddress reads the bound address, and Close releases a listener that is not kept.
 */
#include <netdb.h>
#include <unistd.h>

#include <cerrno>

#include "net/internal/resolver_error.h"
#include "net/internal/sockaddr_posix.h"
#include "net/internal/tcp_listener_rules.h"

namespace orvitane::net {

namespace {

class PosixListenerCalls final : public ListenerCalls {
 public:
  Result<std::vector<Family>> Lookup(const std::string& host, const std::string& port,
                                     std::string_view context) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE asks for addresses suitable for bind, including the wildcard ones.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return ResolverError(context, rc, errno);
    // Replacing found_ frees the previous host's list; addrs_ is cleared so indices refer only to
    // the new list.
    found_.reset(list);
    addrs_.clear();
    std::vector<Family> families;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      addrs_.push_back(ai);
      families.push_back(IpAddressOf(*ai->ai_addr).family);
    }
    return families;
  }

  Result<int> Listen(size_t index, bool dualStack) override {
    const addrinfo& ai = *addrs_.at(index);
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return Error::Wrap("socket", Error::FromErrno(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai.ai_family == AF_INET6) {
      // With dualStack, V6ONLY is off, so the "::" socket also accepts IPv4 clients; otherwise the
      // socket is IPv6 only.
      int v6only = dualStack ? 0 : 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    // The failing step names the error, giving texts like "bind: Address already in use".
    const char* step = nullptr;
    if (::bind(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
      step = "bind";
    } else if (::listen(fd, SOMAXCONN) != 0) {
      step = "listen";
    } else {
      return fd;
    }
    // errno is read before close, which could overwrite it.
    Error err = Error::Wrap(step, Error::FromErrno(errno));
    ::close(fd);
    return err;
  }

  Result<BoundAddress> LocalAddress(int fd) override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      return Error::Wrap("getsockname", Error::FromErrno(errno));
    }
    const auto& sa = reinterpret_cast<const sockaddr&>(ss);
    return BoundAddress{IpAddressOf(sa), PortOf(sa)};
  }

  void Close(int fd) override { ::close(fd); }

 private:
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found_{nullptr, ::freeaddrinfo};
  std::vector<const addrinfo*> addrs_;
};

}  // namespace

std::unique_ptr<ListenerCalls> SystemListenerCalls() { return std::make_unique<PosixListenerCalls>(); }

// Shutdown comes first because it wakes threads blocked on the socket, which close alone does not
// reliably do.
void CloseSocket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace orvitane::net
