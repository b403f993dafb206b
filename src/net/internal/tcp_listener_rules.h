// OpenListener is its rules (tcp_listener.cpp) over a few system calls, which each platform's
// listener file gives (SystemListenerCalls). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/internal/ip_address.h"
#include "net/tcp_listener.h"

namespace orvitane::net {

// The hosts to try in turn for a listen address's host. Every spelling of the wildcard ("",
// "0.0.0.0", "::") stands for the IPv6 wildcard, which also takes IPv4 connections, and then
// the IPv4 wildcard for a system without IPv6.
struct ListenHosts {
  std::vector<std::string> hosts;
  bool wildcard = false;
};
ListenHosts HostsToListenOn(const std::string& host);

// The positions of a lookup's addresses in the order they are tried: IPv4 first, then IPv6,
// each in the resolver's order; other families not at all.
std::vector<size_t> IPv4First(std::span<const Family> families);

// True when a wildcard host's failure lets the next wildcard host be tried: the system has no
// IPv6. Any other failure (the port is taken) is the answer.
bool TryNextWildcard(const Error& err);

// The address a listening socket really bound.
struct BoundAddress {
  IpAddress ip;
  uint16_t port = 0;
};

// The system calls of OpenListener.
class ListenerCalls {
 public:
  virtual ~ListenerCalls() = default;
  // A passive lookup of host and port: the families of the addresses found, in the resolver's
  // order. The error reads "<context>: <the resolver's text>".
  virtual Result<std::vector<Family>> Lookup(const std::string& host, const std::string& port,
                                             std::string_view context) = 0;
  // A listening socket on the address at `index` of the last lookup; IPv6 also takes IPv4
  // connections when `dualStack`. The error names the failing step ("bind: ...").
  virtual Result<int> Listen(size_t index, bool dualStack) = 0;
  virtual Result<BoundAddress> LocalAddress(int fd) = 0;
  virtual void Close(int fd) = 0;
};

// OpenListener over the given calls.
Result<Listener> OpenListenerWith(std::string_view addr, ListenerCalls& calls);

// Per platform: the system's own calls.
std::unique_ptr<ListenerCalls> SystemListenerCalls();

}  // namespace orvitane::net
