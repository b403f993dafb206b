/*
 * Platform-independent part of the TCP client. It resolves the host once through ConnectCalls,
 * then tries each address in order, giving each attempt a share of the remaining time. The
 * platform's SystemConnectCalls supplies the real calls, and a ConnectCalls object serves one
 * connect.
 */
#include "net/tcp_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/format.h"
#include "net/internal/tcp_client_rules.h"

namespace orvitane::net {

MonoTime AttemptDeadline(MonoTime now, MonoTime deadline, size_t left) {
  // Splits the remaining time evenly over the addresses still untried. With 9 s left and 3
  // addresses, the share is 3 s. A share below kMinAttempt is raised to it, but never past
  // `deadline`; left 0 counts as 1.
  auto share = (deadline - now) / static_cast<int64_t>(std::max<size_t>(left, 1));
  return std::min(deadline, now + std::max<MonoClock::duration>(share, kMinAttempt));
}

std::optional<int> WaitMillis(MonoTime now, MonoTime deadline) {
  if (now >= deadline) return std::nullopt;
  // Rounding up keeps 0.4 ms left from becoming a 0 ms wait that returns at once and spins.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  // Waits are capped at 60 s to fit in an int; the callers loop, so longer waits are split.
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

Result<int> ConnectInTurn(const std::string& host, uint16_t port, MonoTime deadline,
                          ConnectCalls& calls) {
  ASSIGN_OR_RETURN(size_t count,
                   calls.Lookup(host, port, fmt::format("Name {} nicht auflösbar", Quote(host))));
  Error first;
  for (size_t i = 0; i < count; ++i) {
    MonoTime now = calls.Now();
    if (now >= deadline) {
      // The first address's error wins over a later timeout.
      if (first.ok()) first = Error(kErrTimeout);
      break;
    }
    Result<int> fd = calls.Connect(i, AttemptDeadline(now, deadline, count - i));
    if (fd.ok()) return fd;
    if (first.ok()) first = fd.error();
  }
  // Reached with no error only when the lookup returned zero addresses.
  if (first.ok()) first = Error(fmt::format("keine Adresse für {} gefunden", Quote(host)));
  return first;
}

Result<std::unique_ptr<TcpStream>> TcpStream::Connect(const std::string& host, uint16_t port,
                                                      MonoTime deadline) {
  ASSIGN_OR_RETURN(int fd, ConnectInTurn(host, port, deadline, *SystemConnectCalls()));
  return std::unique_ptr<TcpStream>(new TcpStream(fd));
}

}  // namespace orvitane::net
