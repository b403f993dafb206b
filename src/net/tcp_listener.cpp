/*
 * Platform-independent listener opening. The address is split, the hosts to try are chosen, each
 * host is looked up through ListenerCalls, and its addresses are bound IPv4 first until one works.
 * The result reports the address actually bound, so a port of 0 shows the port the system picked.
 */
#include "net/tcp_listener.h"

#include <fmt/format.h>

#include "net/host_port.h"
#include "net/internal/tcp_listener_rules.h"

namespace orvitane::net {

ListenHosts HostsToListenOn(const std::string& host) {
  if (host.empty() || host == "0.0.0.0" || host == "::") return {{"::", "0.0.0.0"}, true};
  return {{host}, false};
}

// A stable split by family: {IPv6, IPv4, IPv6} gives the order {1, 0, 2}.
std::vector<size_t> IPv4First(std::span<const Family> families) {
  std::vector<size_t> order;
  for (Family wanted : {Family::kIPv4, Family::kIPv6}) {
    for (size_t i = 0; i < families.size(); ++i) {
      if (families[i] == wanted) order.push_back(i);
    }
  }
  return order;
}

// These two codes mean the system lacks IPv6 or the address, so the IPv4 wildcard is still worth a
// try.
bool TryNextWildcard(const Error& err) {
  return err.code() == std::errc::address_family_not_supported ||
         err.code() == std::errc::address_not_available;
}

Result<Listener> OpenListenerWith(std::string_view addr, ListenerCalls& calls) {
  Result<HostPort> hp = SplitHostPort(addr);
  if (!hp.ok()) return Error::Wrap("listen tcp", hp.error());
  // Port "0" lets the system choose the port.
  const std::string port = hp->port.empty() ? "0" : hp->port;
  const ListenHosts plan = HostsToListenOn(hp->host);
  const std::string context = fmt::format("listen tcp {}", addr);

  Error firstErr;
  for (const std::string& host : plan.hosts) {
    Result<std::vector<Family>> found =
        calls.Lookup(host, port, fmt::format("listen tcp: lookup {}", addr));
    if (!found.ok()) {
      if (firstErr.ok()) firstErr = found.error();
      continue;
    }
    for (size_t i : IPv4First(*found)) {
      // plan.wildcard decides dual stack, so only the "::" wildcard accepts IPv4 clients.
      Result<int> fd = calls.Listen(i, plan.wildcard);
      if (!fd.ok()) {
        if (firstErr.ok()) firstErr = Error::Wrap(context, fd.error());
        continue;
      }
      Result<BoundAddress> bound = calls.LocalAddress(*fd);
      if (!bound.ok()) {
        // The fd is closed before returning, because a listener whose address is unknown is not
        // handed out.
        calls.Close(*fd);
        return Error::Wrap(context, bound.error());
      }
      return Listener{*fd, JoinHostPort(IpText(bound->ip), std::to_string(bound->port)),
                      bound->ip.family == Family::kIPv6};
    }
    // A named host stops after its own addresses. For the wildcard, the IPv6 error is dropped so
    // the IPv4 attempt's error is the one reported.
    if (!plan.wildcard || !TryNextWildcard(firstErr)) break;
    firstErr = Error();
  }
  // Reached when a lookup returned no addresses, or a wildcard retry ended with nothing tried.
  if (firstErr.ok()) firstErr = Error(fmt::format("{}: no usable address", context));
  return firstErr;
}

Result<Listener> OpenListener(std::string_view addr) {
  return OpenListenerWith(addr, *SystemListenerCalls());
}

}  // namespace orvitane::net
