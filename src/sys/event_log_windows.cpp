/*
 * Writes log lines to the Windows event log. Open registers the source and keeps its handle in a
 * Handle. Write reports each text as a one-string event under message 1. The Handle's destructor
 * deregisters the source when the EventLog holding it goes away.
 */
#include "sys/win32.h"
#include "sys/event_log.h"

#include <utility>

namespace orvitane::sys {

namespace {

// Message 1 of the program's message table is "%1": the entry shows the text as given.
constexpr DWORD kLineEvent = 1;

}  // namespace

struct EventLog::Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr) ::DeregisterEventSource(h);
  }
};

EventLog::EventLog(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
EventLog::EventLog(EventLog&&) noexcept = default;
EventLog& EventLog::operator=(EventLog&&) noexcept = default;
EventLog::~EventLog() = default;

Result<EventLog> EventLog::Open(std::string_view source) {
  auto handle = std::make_unique<Handle>();
  handle->h = ::RegisterEventSourceW(nullptr, Wide(source).c_str());
  // On failure the Handle is destroyed with h still null, so nothing is deregistered.
  if (handle->h == nullptr) return Error::Wrap("Ereignisprotokoll öffnen", WindowsError(::GetLastError()));
  return EventLog(std::move(handle));
}

Error EventLog::Write(EventKind kind, std::string_view text) const {
  // Any kind other than error or warning, including unexpected values, is reported as information.
  WORD type = EVENTLOG_INFORMATION_TYPE;
  if (kind == EventKind::kError) type = EVENTLOG_ERROR_TYPE;
  if (kind == EventKind::kWarning) type = EVENTLOG_WARNING_TYPE;
  std::wstring wide = Wide(text);
  const wchar_t* strings[] = {wide.c_str()};
  if (!::ReportEventW(handle_->h, type, 0, kLineEvent, nullptr, 1, 0, strings, nullptr)) {
    return Error::Wrap("Ereignisprotokoll schreiben", WindowsError(::GetLastError()));
  }
  return Error();
}

}  // namespace orvitane::sys
