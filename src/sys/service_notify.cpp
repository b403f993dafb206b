/*
 * Reads what systemd leaves in the environment: the notify socket address, the watchdog period and
 * the journal stream's identity. Numbers go through a strict decimal parser that refuses signs,
 * blanks and trailing text. FromEnvironment builds the notifier from $NOTIFY_SOCKET and looks at
 * the watchdog variables only when a socket is named.
 */
#include "sys/service_notify.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace orvitane::sys {

namespace {

// sun_path of struct sockaddr_un on Linux; a path also needs its terminating NUL in it.
constexpr size_t kMaxSocketAddress = 108;

}  // namespace

Result<std::string> NotifySocketAddress(std::string_view value) {
  if (value.empty()) return std::string();
  if (value.front() == '@') {
    if (value.size() == 1) return Error("NOTIFY_SOCKET: leerer abstrakter Name");
    // An abstract name needs no terminating NUL, so "@" plus 107 characters, 108 bytes in all, is
    // the longest accepted.
    if (value.size() > kMaxSocketAddress) return Error("NOTIFY_SOCKET: Name zu lang");
    std::string address(value);
    address.front() = '\0';
    return address;
  }
  if (value.front() != '/') return Error("NOTIFY_SOCKET: kein absoluter Pfad");
  // A path needs room for its NUL, so 107 characters is the longest accepted.
  if (value.size() >= kMaxSocketAddress) return Error("NOTIFY_SOCKET: Pfad zu lang");
  // A NUL inside the value would cut the path short at the socket call.
  if (value.find('\0') != std::string_view::npos) return Error("NOTIFY_SOCKET: NUL im Pfad");
  return std::string(value);
}

namespace {

// A whole decimal number, nothing before or after it.
std::optional<uint64_t> parseDecimal(std::string_view text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::chrono::microseconds> WatchdogPeriod(const char* usec, const char* pid,
                                                        uint64_t ownPid) {
  if (usec == nullptr) return std::nullopt;
  // Example: "30000000" gives 30 s; "0", "-5", "30s" or an empty value give none.
  std::optional<uint64_t> period = parseDecimal(usec);
  // Beyond a year is no watchdog anyone means; it also keeps the value in range.
  if (!period || *period == 0 || *period > 365ull * 24 * 3600 * 1'000'000) return std::nullopt;
  // An unset or empty pid counts as this process.
  if (pid != nullptr && pid[0] != '\0') {
    std::optional<uint64_t> p = parseDecimal(pid);
    if (!p || *p != ownPid) return std::nullopt;
  }
  // The one-year bound keeps the period far below int64_t's limit, so the cast keeps its value.
  return std::chrono::microseconds(static_cast<int64_t>(*period));
}

bool IsJournalStream(const char* value, uint64_t device, uint64_t inode) {
  if (value == nullptr) return false;
  std::string_view v(value);
  size_t colon = v.find(':');
  // Example: "2049:1234" gives device 2049 and inode 1234; both must match, and text without a
  // colon is no match.
  if (colon == std::string_view::npos) return false;
  std::optional<uint64_t> dev = parseDecimal(v.substr(0, colon));
  std::optional<uint64_t> ino = parseDecimal(v.substr(colon + 1));
  return dev && ino && *dev == device && *ino == inode;
}

Result<ServiceNotifier> ServiceNotifier::FromEnvironment() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  // An unset variable counts as empty, which gives a disabled notifier, not an error.
  ASSIGN_OR_RETURN(std::string address, NotifySocketAddress(value == nullptr ? "" : value));
  ServiceNotifier notifier(std::move(address));
  // Without a socket the watchdog stays unset, since nobody would hear "WATCHDOG=1".
  if (notifier.enabled()) {
    notifier.set_watchdog(WatchdogPeriod(std::getenv("WATCHDOG_USEC"),
                                         std::getenv("WATCHDOG_PID"), CurrentProcessId()));
  }
  return notifier;
}

}  // namespace orvitane::sys
