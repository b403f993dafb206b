// Turns one configured slave entry (a host name or an IP address text) into one IPv4 address.
// Stateless and safe from any number of threads; a name lookup may block as long as the system
// resolver takes.
#pragma once

#include <string>

#include "common/error.h"

namespace orvitane::net {

// The entry's IPv4 address in dotted-decimal form. IP literals are decided without the
// resolver (an IPv4-mapped IPv6 literal gives its IPv4 address, other IPv6 literals fail);
// names go to the system resolver, whose first IPv4 answer in its own order is taken.
Result<std::string> LookupIPv4(const std::string& entry);

}  // namespace orvitane::net
