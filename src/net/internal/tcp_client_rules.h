// TcpStream's connect and waits are their rules (tcp_client.cpp) over a few system calls, which each
// platform's client file gives (SystemConnectCalls). Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"

namespace orvitane::net {

// Every address but the last gets at least this long, as other dialers do.
inline constexpr MonoClock::duration kMinAttempt = std::chrono::seconds(2);

// When the attempt on the first of `left` remaining addresses ends: an equal share of the time
// until `deadline`, so that one silent address cannot use it all up, but at least kMinAttempt,
// and never after `deadline`.
MonoTime AttemptDeadline(MonoTime now, MonoTime deadline, size_t left);

// How long one wait for a socket to become ready may block, in milliseconds: rounded up, so
// that a wake-up never comes before the deadline and spins, and a minute at the most; nothing
// when the deadline has passed.
std::optional<int> WaitMillis(MonoTime now, MonoTime deadline);

// The system calls of TcpStream::Connect.
class ConnectCalls {
 public:
  virtual ~ConnectCalls() = default;
  // Looks up host and port for a TCP connection: how many addresses were found. The error
  // reads "<context>: <the resolver's text>".
  virtual Result<size_t> Lookup(const std::string& host, uint16_t port, std::string_view context) = 0;
  // A non-blocking socket connected to the address at `index` of the lookup, or why not;
  // kErrTimeout when `end` came first.
  virtual Result<int> Connect(size_t index, MonoTime end) = 0;
  virtual MonoTime Now() { return MonoClock::now(); }
};

// Connects to host's addresses in turn until one answers, all by `deadline`; the error is the
// first address's (kErrTimeout when the time was up before any attempt).
Result<int> ConnectInTurn(const std::string& host, uint16_t port, MonoTime deadline,
                          ConnectCalls& calls);

// Per platform: the system's own calls.
std::unique_ptr<ConnectCalls> SystemConnectCalls();

}  // namespace orvitane::net
