#include "sys/service_notify.h"

#include <cstdlib>

namespace orvitane::sys {

namespace {

// sun_path of struct sockaddr_un on Linux; a path also needs its terminating NUL in it.
constexpr size_t kMaxSocketAddress = 108;

}  // namespace

Result<std::string> NotifySocketAddress(std::string_view value) {
  if (value.empty()) return std::string();
  if (value.front() == '@') {
    if (value.size() == 1) return Error("NOTIFY_SOCKET: leerer abstrakter Name");
    if (value.size() > kMaxSocketAddress) return Error("NOTIFY_SOCKET: Name zu lang");
    std::string address(value);
    address.front() = '\0';
    return address;
  }
  if (value.front() != '/') return Error("NOTIFY_SOCKET: kein absoluter Pfad");
  if (value.size() >= kMaxSocketAddress) return Error("NOTIFY_SOCKET: Pfad zu lang");
  if (value.find('\0') != std::string_view::npos) return Error("NOTIFY_SOCKET: NUL im Pfad");
  return std::string(value);
}

Result<ServiceNotifier> ServiceNotifier::FromEnvironment() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  ASSIGN_OR_RETURN(std::string address, NotifySocketAddress(value == nullptr ? "" : value));
  return ServiceNotifier(std::move(address));
}

}  // namespace orvitane::sys
