// The TCP listener of the local page and API, opened with the system's own error texts
// ("listen tcp 127.0.0.1:8765: bind: Address already in use"); each platform has its own file.
// Stateless functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::net {

struct Listener {
  int fd = -1;           // listening, close-on-exec
  std::string address;   // the address really bound, e.g. "127.0.0.1:40123" or "[::]:8765"
  bool ipv6 = false;     // the listener's address family
};

// Opens a listener on "host:port". An empty host, "0.0.0.0" and "::" listen on every
// interface (IPv6 and IPv4 where the system allows); port 0 or an empty port lets the system
// choose. A host name
// is looked up and its first address taken, IPv4 first. The error reads like
// "listen tcp 127.0.0.1:8765: bind: Address already in use".
Result<Listener> OpenListener(std::string_view addr);

// Shuts a socket down (releasing a thread blocked in accept, recv or send on it), then
// closes it. Negative descriptors are ignored.
void CloseSocket(int fd);

}  // namespace orvitane::net
