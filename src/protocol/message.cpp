/*
 * Encodes a Message as compact JSON with hand-written keys in a fixed order, and decodes datagrams
 * back into one. Decode rejects oversized input, repairs the text for the parser when needed,
 * reads the object, then accepts only version kVersion and the two known types.
 */
#include "protocol/message.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <utility>

#include "common/format.h"
#include "common/utf8.h"
#include "common/tolerant_text.h"
#include "protocol/internal/wire_reader.h"

namespace orvitane::protocol {

namespace {

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes always hold an int64
  out.append(buf, end);
}

}  // namespace

std::string Message::Encode() const {
  std::string out;
  out.reserve(96 + Type.size() + ID.size());
  out += "{\"v\":";
  appendInt(out, Version);
  out += ",\"type\":";
  out += JsonQuote(Type);
  out += ",\"id\":";
  out += JsonQuote(ID);
  out += ",\"ts\":";
  appendInt(out, SentAt);
  // Zero fields are left out; Decode starts from a default Message whose fields are 0, so leaving
  // them out loses nothing.
  if (BootMs != 0) {
    out += ",\"boot\":";
    appendInt(out, BootMs);
  }
  if (IntervalMs != 0) {
    out += ",\"intervalMs\":";
    appendInt(out, IntervalMs);
  }
  if (Missed != 0) {
    out += ",\"missed\":";
    appendInt(out, Missed);
  }
  out += '}';
  return out;
}

Message NewHeartbeat(std::string id, int64_t sentAtMillis, int64_t bootMillis) {
  Message m;
  m.Version = kVersion;
  m.Type = std::string(kTypeHeartbeat);
  m.ID = std::move(id);
  m.SentAt = sentAtMillis;
  m.BootMs = bootMillis;
  return m;
}

Message NewAck(std::string id, int64_t sentAtMillis, int64_t bootMillis) {
  // An ack is a heartbeat with only its type changed.
  Message m = NewHeartbeat(std::move(id), sentAtMillis, bootMillis);
  m.Type = std::string(kTypeAck);
  return m;
}

Result<Message> Decode(std::string_view data) {
  // The limit applies to the raw bytes before any repair: 2049 bytes give kErrTooLarge.
  if (data.size() > kMaxPacketSize) return kErrTooLarge;

  std::string fixed;
  std::string_view text = data;
  // fixed holds the repaired text and must live until ReadWireObject returns, since text then
  // views into it.
  if (MakeTolerantText(data, &fixed)) text = fixed;

  Message m;
  if (Error err = ReadWireObject(text, &m); !err.ok()) return Error::Wrap("decode heartbeat", err);
  if (m.Version != kVersion) {
    return Error(fmt::format("unsupported protocol version {}", m.Version));
  }
  if (m.Type != kTypeHeartbeat && m.Type != kTypeAck) {
    return Error(fmt::format("unknown message type {}", Quoted(m.Type)));
  }
  return m;
}

}  // namespace orvitane::protocol
