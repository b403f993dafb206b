#include "sys/event_log.h"

#include <utility>

namespace orvitane::sys {

// The journal takes the service's standard output; there is no event log to open.
struct EventLog::Handle {};

EventLog::EventLog(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
EventLog::EventLog(EventLog&&) noexcept = default;
EventLog& EventLog::operator=(EventLog&&) noexcept = default;
EventLog::~EventLog() = default;

Result<EventLog> EventLog::Open(std::string_view) {
  return Error("Kein Ereignisprotokoll auf diesem System");
}

Error EventLog::Write(EventKind, std::string_view) const { return Error(); }

}  // namespace orvitane::sys
