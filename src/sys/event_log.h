// The system's event log, where Windows administrators look first: one entry per log line of
// the service, under its source name, as an error, a warning or an information. The source is
// registered by the installer (its message file is orvitane.exe). Linux services write to the
// journal through standard output instead, so there Open fails.
// Write is safe from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"

namespace orvitane::sys {

enum class EventKind { kError, kWarning, kInformation };

class EventLog {
 public:
  static Result<EventLog> Open(std::string_view source);

  EventLog(EventLog&&) noexcept;
  EventLog& operator=(EventLog&&) noexcept;
  ~EventLog();

  Error Write(EventKind kind, std::string_view text) const;

 private:
  struct Handle;
  explicit EventLog(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace orvitane::sys
