// One entry of the outage history: a transition that an engine reported (a peer heard for the
// first time, lost, heard again, rebooted), an outage acknowledged by someone, or the watch
// being started or stopped. Each entry is one line of history.jsonl. Plain values; safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvitane::history {

enum class Kind { kStart, kStop, kFirst, kOffline, kOnline, kReboot, kAck };

// "start", "stop", "first", "offline", "online", "reboot", "ack".
std::string_view KindName(Kind kind);
std::optional<Kind> ParseKind(std::string_view name);

struct Event {
  int64_t TimeMs = 0;  // Unix epoch milliseconds (UTC)
  Kind Type = Kind::kStart;
  std::string Peer;      // the peer's name; empty for start and stop
  std::string Addr;      // the peer's address; empty for start and stop
  int64_t OutageMs = 0;  // on a return: how long the peer was offline; else 0
  std::string Mode;      // on start: "master" or "slave"
  int64_t Count = 1;     // on reboot: how many reboots the entry stands for, the last at TimeMs
  bool Muted = false;    // the peer's alarms were muted when it happened
  std::string By;        // on ack: who acknowledged ("lokal" or the client's address)

  // True for the kinds that concern one peer.
  bool IsPeerEvent() const { return Type != Kind::kStart && Type != Kind::kStop; }

  // timeMs, kind, then peer, addr, outageMs and mode, each left out when empty or 0, count,
  // left out when 1, muted, left out when false, and by, left out when empty.
  Json ToJson() const;
  bool operator==(const Event&) const = default;
};

// The line of the file: the compact JSON and a line feed.
std::string EncodeLine(const Event& ev);
// One line without its line feed; fails for anything that is not a whole entry.
Result<Event> DecodeLine(std::string_view line);

}  // namespace orvitane::history
