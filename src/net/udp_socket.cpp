/*
 * Converts a receive timeout into the millisecond count that the platform wait calls take, clamped
 * to the range of int.
 */
#include "net/udp_socket.h"

#include <algorithm>
#include <climits>

namespace orvitane::net {

int UdpSocket::TimeoutMillis(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return -1;
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
}

}  // namespace orvitane::net
