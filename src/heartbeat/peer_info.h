// The copies of master state that leave the engine: one slave (PeerInfo) and the whole
// snapshot (MasterState), each with its JSON form. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/json_writer.h"
#include "sys/bulk_memory.h"

namespace orvitane::heartbeat {

// One slave as the master sees it.
struct PeerInfo {
  std::string Addr;
  std::string ID;
  std::string Key;  // configured entry, or the address
  bool Expected = false;
  bool Seen = false;
  bool Online = false;
  bool Alerted = false;
  int64_t LastSeenMs = 0;
  int64_t FirstSeenMs = 0;
  int64_t SilentMs = 0;
  int64_t BootMs = 0;
  int64_t Missed = 0;  // whole intervals passed in silence

  // The name used in log lines: the ID, or the address when the ID is empty.
  const std::string& Label() const { return ID.empty() ? Addr : ID; }
  // addr, id, key (left out when empty), expected, seen, online, alerted, lastSeenMs,
  // firstSeenMs, silentMs, bootMs (left out when 0), missedBeats.
  void WriteJson(JsonWriter& w) const;
  Json ToJson() const { return WrittenJson(*this); }
  bool operator==(const PeerInfo&) const = default;
};

// The snapshot of a running master.
struct MasterState {
  int ListenPort = 0;
  int64_t IntervalMs = 0;
  int64_t TimeoutMs = 0;
  int64_t StartedAtMs = 0;
  sys::BulkVector<PeerInfo> Peers;  // in the order of SortPeers

  // listenPort, intervalMs, timeoutMs, startedAtMs, peers (an empty list as []).
  void WriteJson(JsonWriter& w) const;
  Json ToJson() const { return WrittenJson(*this); }
};

// The order of the report: listed first, then online first, then by address as text (byte
// order).
void SortPeers(sys::BulkVector<PeerInfo>& peers);

}  // namespace orvitane::heartbeat
