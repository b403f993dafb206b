// SlaveState: the slave's view of its master, copied out of the engine for callbacks and
// snapshots. A plain value; safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/json_writer.h"

namespace orvitane::heartbeat {

struct SlaveState {
  std::string Master;  // resolved address as IPv4-address:port; empty before Start
  std::string ID;
  bool Connected = false;
  bool Alerted = false;
  bool GotAck = false;
  int64_t LastAckMs = 0;
  int64_t LastSendMs = 0;
  int64_t RTTMs = 0;
  uint64_t Sent = 0;
  uint64_t Acks = 0;
  int64_t StartedAtMs = 0;
  int64_t IntervalMs = 0;
  int64_t TimeoutMs = 0;
  int64_t SilentMs = 0;
  int64_t BootTimeMs = 0;    // left out of the JSON when 0
  int64_t MasterBootMs = 0;  // left out of the JSON when 0
  bool IntervalFromMaster = false;
  int64_t Missed = 0;     // the threshold in force, not a count of missed beats
  std::string LastError;  // left out of the JSON when empty

  // The JSON record with its keys in their fixed order.
  void WriteJson(JsonWriter& w) const;
  Json ToJson() const { return WrittenJson(*this); }
};

}  // namespace orvitane::heartbeat
