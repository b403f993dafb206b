// Messages to the service manager that started the program, in systemd's notify protocol:
// one datagram per message ("READY=1", "STATUS=…", "WATCHDOG=1", "STOPPING=1") to the
// AF_UNIX socket that $NOTIFY_SOCKET names, a path or, after "@", an abstract name. Spoken
// directly, so the program needs no libsystemd. Without the variable nothing is sent; Windows
// has no such manager and never has the variable set by one.
// Beside it, what else the manager's environment tells: the watchdog period and whether
// standard output is the journal.
// A notifier is an immutable value; Notify is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace orvitane::sys {

// The socket address bytes for a $NOTIFY_SOCKET value: a path as it stands, an abstract name
// with a NUL byte in place of its "@". An empty value gives an empty address (no manager);
// a relative path, a bare "@" or a name too long for a socket address is an error.
Result<std::string> NotifySocketAddress(std::string_view value);

// The period within which the manager wants "WATCHDOG=1", from $WATCHDOG_USEC and
// $WATCHDOG_PID: none when the period is missing, zero or not a number, or when the pid
// names another process than `ownPid`.
std::optional<std::chrono::microseconds> WatchdogPeriod(const char* usec, const char* pid,
                                                        uint64_t ownPid);

// Whether $JOURNAL_STREAM ("<device>:<inode>") names the file that standard output is, so
// that its lines reach the journal, which stamps the time itself.
bool StandardOutputIsJournal();
// The comparison behind it: `value` as $JOURNAL_STREAM holds it.
bool IsJournalStream(const char* value, uint64_t device, uint64_t inode);

class ServiceNotifier {
 public:
  // No manager: Notify does nothing.
  ServiceNotifier() = default;
  // `address` as NotifySocketAddress gives it.
  explicit ServiceNotifier(std::string address) : address_(std::move(address)) {}
  // From $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID; an unusable socket is an error.
  static Result<ServiceNotifier> FromEnvironment();

  bool enabled() const noexcept { return !address_.empty(); }
  // The watchdog period when the manager asked for one and listens.
  std::optional<std::chrono::microseconds> watchdog() const { return watchdog_; }
  void set_watchdog(std::optional<std::chrono::microseconds> period) { watchdog_ = period; }
  // Sends one message; ok without doing anything when no manager listens.
  Error Notify(std::string_view message) const;

 private:
  std::string address_;
  std::optional<std::chrono::microseconds> watchdog_;
};

// This process's id, as $WATCHDOG_PID names it.
uint64_t CurrentProcessId();

}  // namespace orvitane::sys
