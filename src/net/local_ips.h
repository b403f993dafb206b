// Detection of this machine's IPv4 addresses for the state report.
// Stateless; safe from any thread. Detection opens a socket and lists the interfaces, so
// callers cache the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/ipv4.h"

namespace orvitane::net {

// The addresses in display order: the outbound address first (when usable), then the
// interface addresses sorted as text; loopback and link-local are skipped, duplicates are
// dropped, and "127.0.0.1" stands alone when nothing is left. Addresses in host byte order.
std::vector<std::string> OrderLocalIPv4s(std::optional<uint32_t> outbound,
                                         const std::vector<uint32_t>& interfaces);

// Where a UDP socket is connected to learn the outbound address: connecting only picks the
// route, no datagram leaves the machine.
inline constexpr Endpoint kOutboundProbe{0x08080808, 80};  // 8.8.8.8

// Detects the outbound address (a UDP socket connected towards kOutboundProbe) and the
// interface addresses, and orders them with OrderLocalIPv4s.
std::vector<std::string> LocalIPv4s();

// True for 127.0.0.0/8 and 169.254.0.0/16.
bool IsLoopbackOrLinkLocal(uint32_t addr);

}  // namespace orvitane::net
