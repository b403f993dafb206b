// Messages to the service manager that started the program, in systemd's notify protocol:
// one datagram per message ("READY=1", "STATUS=…", "WATCHDOG=1", "STOPPING=1") to the
// AF_UNIX socket that $NOTIFY_SOCKET names, a path or, after "@", an abstract name. Spoken
// directly, so the program needs no libsystemd. Without the variable nothing is sent; Windows
// has no such manager and never has the variable set by one.
// A notifier is an immutable value; Notify is safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace orvitane::sys {

// The socket address bytes for a $NOTIFY_SOCKET value: a path as it stands, an abstract name
// with a NUL byte in place of its "@". An empty value gives an empty address (no manager);
// a relative path, a bare "@" or a name too long for a socket address is an error.
Result<std::string> NotifySocketAddress(std::string_view value);

class ServiceNotifier {
 public:
  // No manager: Notify does nothing.
  ServiceNotifier() = default;
  // `address` as NotifySocketAddress gives it.
  explicit ServiceNotifier(std::string address) : address_(std::move(address)) {}
  // From $NOTIFY_SOCKET; an unusable value is an error.
  static Result<ServiceNotifier> FromEnvironment();

  bool enabled() const noexcept { return !address_.empty(); }
  // Sends one message; ok without doing anything when no manager listens.
  Error Notify(std::string_view message) const;

 private:
  std::string address_;
};

}  // namespace orvitane::sys
