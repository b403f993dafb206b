// The reference echo loops: what a UDP server on this machine can do at best, answering every
// datagram with an ack-sized reply and no parsing. Each runs as a child process of the tool.
#pragma once

#include <cstdint>

namespace orvitane::load {

// Binds 127.0.0.1:port (0: the system's choice), writes the bound port and a newline to
// stdout, then answers until killed. batch: recvmmsg/sendmmsg instead of one datagram per call.
int RunEcho(bool batch, uint16_t port);

}  // namespace orvitane::load
