// Availability of each peer, worked out from the history alone: the share of time a peer was
// online over the last 24 hours, 7 days and 30 days, its outages, and the 24-hour strip.
//
// Only known time counts: before a peer was first heard, and while the watch was stopped,
// its state is unknown. An outage runs from the offline event to the return (or the end of
// the watch, or now); everything about a window is the part that lies inside it.
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "history/event.h"

namespace orvitane::history {

enum class PeerState { kUnknown, kOnline, kOffline };
// "unknown", "online", "offline".
std::string_view StateName(PeerState s);

struct Window {
  int64_t SpanMs = 0;
  int64_t KnownMs = 0;   // online or offline
  int64_t OnlineMs = 0;
  int64_t Outages = 0;   // outages that overlap the window
  int64_t LongestOutageMs = 0;
  // OnlineMs / KnownMs; none while nothing is known.
  std::optional<double> Share() const;
};

struct Segment {
  int64_t FromMs = 0;
  int64_t ToMs = 0;
  PeerState State = PeerState::kUnknown;
  bool operator==(const Segment&) const = default;
};

inline constexpr int64_t kDayMs = 24LL * 3600 * 1000;
inline constexpr std::array<int64_t, 3> kWindowSpans = {kDayMs, 7 * kDayMs, 30 * kDayMs};

struct PeerAvailability {
  std::string Peer;  // the latest name the history gave the peer
  std::string Addr;
  PeerState State = PeerState::kUnknown;  // at nowMs
  int64_t SinceMs = 0;                    // when that state began; 0 when never known
  std::array<Window, 3> Windows;          // 24 h, 7 d, 30 d
  std::vector<Segment> Day;               // the last 24 hours, oldest first, no gaps

  Json ToJson() const;
};

// The figures of every peer in the events, ordered by address. The events come in the order
// they were recorded; that order stands even where their stamps disagree. Events stamped after
// nowMs with none stamped earlier behind them have not happened yet and are ignored.
std::vector<PeerAvailability> Compute(const std::vector<Event>& events, int64_t nowMs);

}  // namespace orvitane::history
