// LookupIPv4 is its rules (lookup.cpp) over the system resolver, which each platform's lookup
// file calls. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/internal/ip_address.h"

namespace orvitane::net {

// The IPv4 answer among a name's addresses: the first IPv4 address, or IPv4-mapped IPv6
// address, in the resolver's order.
std::optional<uint32_t> FirstIPv4(std::span<const IpAddress> addrs);

// --- per platform ---

// The system resolver's addresses for `name`, which holds no NUL byte; the error reads
// "<context>: <the resolver's text>".
Result<std::vector<IpAddress>> ResolveName(const std::string& name, std::string_view context);

}  // namespace orvitane::net
