// The time and size limits of one HTTP connection. Plain values; safe to copy anywhere.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvitane::server {

struct ConnectionLimits {
  std::chrono::milliseconds idle{5000};           // waiting for the next request's first byte
  std::chrono::milliseconds headerTime{5000};     // a request header, from its first byte
  std::chrono::milliseconds handshakeTime{5000};  // a TLS handshake, from its first byte
  uint32_t headerBytes = 1 << 20;                 // a request header
  std::chrono::milliseconds readWait{5000};       // one wait for body bytes
  std::chrono::milliseconds writeWait{5000};      // one wait for room to write
  int requestsPerConnection = 100;
  // The most body bytes read in all; a longer body is cut off and the connection closes.
  uint64_t maxDrainBytes = 64ull << 20;
};

}  // namespace orvitane::server
