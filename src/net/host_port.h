// Splitting "host:port" texts the way network addresses are written: an IPv6 host goes in
// square brackets ("[::1]:8765"), an empty host means every local address (":8765").
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::net {

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits at the last colon; the error says why the text is not host:port
// ("missing port in address", "too many colons in address", ...).
Result<HostPort> SplitHostPort(std::string_view hostport);

// "host:port", with the host in brackets when it contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace orvitane::net
