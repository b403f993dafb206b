// The addresses the load tool may use. Everything it sends stays on 127.0.0.0/8: targets are
// checked here before any socket exists, and the simulated peers are numbered into that net.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvitane::load {

// IPv4 addresses are kept in host byte order.
constexpr bool IsLoopback(uint32_t addr) { return (addr >> 24) == 127; }

// A dotted quad; no names, so that nothing is looked up.
std::optional<uint32_t> ParseIPv4(std::string_view text);
std::string IPv4Text(uint32_t addr);

struct Target {
  uint32_t addr = 0;
  uint16_t port = 0;
};

// "a.b.c.d:port" on 127.0.0.0/8 with a port above 0; otherwise the reason in `why`.
std::optional<Target> ParseTarget(std::string_view text, std::string* why);

// Peer i sends from 127.b.c.d with b, c and d in 1..254: no .0 or .255 in any octet, and none
// of them is 127.0.0.1, where the program and the echo loops listen.
inline constexpr uint32_t kMaxPeers = 254u * 254u * 254u;
uint32_t PeerAddress(uint32_t index);
// The peer number of an address, when it is one of PeerAddress's.
std::optional<uint32_t> PeerIndex(uint32_t addr);

}  // namespace orvitane::load
