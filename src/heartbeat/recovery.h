// The row of heartbeats (on a slave: of acks) after which an alerted peer counts as back.
// A row continues while each arrives at most one and a half intervals after the one before:
// one lost heartbeat breaks it, timer jitter does not.
#pragma once

#include <chrono>

namespace orvitane::heartbeat {

// The length of the row with one more arrival, `gap` after the previous; `row` is 0 when
// none has begun (the peer just fell silent).
inline int ExtendRow(int row, std::chrono::nanoseconds gap, std::chrono::nanoseconds interval) {
  return row > 0 && gap <= interval + interval / 2 ? row + 1 : 1;
}

}  // namespace orvitane::heartbeat
