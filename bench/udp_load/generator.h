// The load generator: N simulated slaves, each sending from its own loopback address, at a
// paced total rate, with the acknowledgements matched back to their peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "loopback.h"

namespace orvitane::load {

struct LoadPlan {
  Target target;
  uint32_t peers = 1000;
  double rate = 0;     // heartbeats a second over all peers; 0: as fast as possible
  double seconds = 1;  // the send phase
  uint64_t count = 0;  // above 0: send exactly this many (seconds is then ignored)
  std::chrono::milliseconds drain{300};  // how long late acks are still counted
  int64_t bootMs = 0;                    // the peers' boot time in the heartbeats
  // Called about every 100 ms on the caller's thread during the send phase, with the
  // seconds since it began.
  std::function<void(double)> watch;
};

struct LoadResult {
  uint64_t sent = 0;
  uint64_t acks = 0;        // datagrams that came back to one of the peers
  uint64_t foreign = 0;     // datagrams to an address that is no peer of this run
  uint64_t sendErrors = 0;  // datagrams the system refused (ENOBUFS and the like)
  uint32_t peersAnswered = 0;
  std::vector<uint8_t> answered;           // per peer: 1 when at least one ack came back
  double seconds = 0;                      // the send phase as it took place
  double sendRate = 0;                     // sent / seconds
  double ackRate = 0;                      // acks / seconds
  double loss = 0;                         // share of sent datagrams without an ack, 0..1
  double p50Ms = 0, p99Ms = 0, maxMs = 0;  // round trips to the peer's last send
};

// Runs one load phase; stops by itself after the send phase and the drain. Aborts when
// the target is not on loopback (ParseTarget is the place to refuse it politely).
LoadResult RunLoad(const LoadPlan& plan);

// The datagram as a slave sends it (message.h's wire form).
size_t FormatHeartbeat(char* out, size_t cap, uint32_t peer, int64_t tsMs, int64_t bootMs);

}  // namespace orvitane::load
