// The wire message: one heartbeat or acknowledgement per UDP datagram, as a compact JSON
// object. Pure values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::protocol {

inline constexpr int64_t kVersion = 1;
// The largest datagram that is decoded, and the size of both engines' receive buffers.
inline constexpr size_t kMaxPacketSize = 2048;
inline constexpr ErrorKind kErrTooLarge{"heartbeat packet too large"};

inline constexpr std::string_view kTypeHeartbeat = "heartbeat";
inline constexpr std::string_view kTypeAck = "ack";

struct Message {
  int64_t Version = 0;
  std::string Type;
  std::string ID;
  int64_t SentAt = 0;      // sender's wall clock, Unix epoch ms
  int64_t BootMs = 0;      // sender's last start, Unix epoch ms; 0 = not available
  int64_t IntervalMs = 0;  // acks only
  int64_t Missed = 0;      // acks only

  // The exact wire bytes: keys in field order, zero "boot"/"intervalMs"/"missed" left out.
  std::string Encode() const;
  bool operator==(const Message&) const = default;
};

Message NewHeartbeat(std::string id, int64_t sentAtMillis, int64_t bootMillis);
Message NewAck(std::string id, int64_t sentAtMillis, int64_t bootMillis);

// Checks and decodes one datagram; on error no partial message is returned.
Result<Message> Decode(std::string_view data);

}  // namespace orvitane::protocol
