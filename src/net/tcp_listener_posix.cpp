#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "net/host_port.h"
#include "net/internal/resolver_error.h"
#include "net/tcp_listener.h"

namespace orvitane::net {

namespace {

std::string addressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return JoinHostPort(buf, std::to_string(ntohs(in->sin_port)));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  return JoinHostPort(buf, std::to_string(ntohs(in6->sin6_port)));
}

// Binds and listens on one address; the error names the failing step.
Result<int> listenOn(const addrinfo& ai, bool dualStack) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return Error::Wrap("socket", Error::FromErrno(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ai.ai_family == AF_INET6) {
    int v6only = dualStack ? 0 : 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    Error err = Error::Wrap("bind", Error::FromErrno(errno));
    ::close(fd);
    return err;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    Error err = Error::Wrap("listen", Error::FromErrno(errno));
    ::close(fd);
    return err;
  }
  return fd;
}

}  // namespace

Result<Listener> OpenListener(std::string_view addr) {
  Result<HostPort> hp = SplitHostPort(addr);
  if (!hp.ok()) return Error::Wrap("listen tcp", hp.error());
  std::string port = hp->port.empty() ? "0" : hp->port;
  // Every interface, in any of its spellings: the wildcard listens on IPv6 and IPv4 alike.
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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
      if (firstErr.ok()) {
        firstErr = ResolverError(fmt::format("listen tcp: lookup {}", addr), rc, errno);
      }
      continue;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    std::vector<const addrinfo*> order;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) order.push_back(ai);
    }
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET6) order.push_back(ai);
    }
    for (const addrinfo* ai : order) {
      Result<int> fd = listenOn(*ai, wildcard);
      if (!fd.ok()) {
        if (firstErr.ok()) firstErr = Error::Wrap(fmt::format("listen tcp {}", addr), fd.error());
        continue;
      }
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        Error err = Error::Wrap(fmt::format("listen tcp {}: getsockname", addr),
                                Error::FromErrno(errno));
        ::close(*fd);
        return err;
      }
      return Listener{*fd, addressText(ss), ss.ss_family == AF_INET6};
    }
    // The IPv6 wildcard failing because the system has no IPv6 is no reason to give up;
    // any other failure (the port is taken) is the answer.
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
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace orvitane::net
