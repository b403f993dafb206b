// The program as a Windows service: the same run as by hand, headless (no browser), with its
// configuration, key and history in the machine's data folder, its log lines also in the event
// log, and its progress reported to the service control manager: start pending until the GUI
// listener is open, running, stop pending at a stop or pre-shutdown control (the same stop as
// Ctrl+C), stopped with exit code 0.
// RunService is called once, from main; EventOfLogLine is a pure function.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "main/options.h"
#include "sys/event_log.h"
#include "sys/service_control.h"
#include "sys/signals.h"

namespace orvitane::entry {

inline constexpr std::string_view kServiceName = "Orvitane";

struct ServiceOptions {
  // Takes the place of the user's folders: its folder Orvitane holds configuration, key and
  // history. Empty: the machine's data folder (%ProgramData%).
  std::string folders;
  // Receives the log lines as event-log entries; unset: the system's event log, source
  // "Orvitane". Called from any thread.
  std::function<void(sys::EventKind, std::string_view)> events;
};

// Runs the program as the service that `manager` started, until a stop control; returns the
// exit status: 0 after a stop, 1 when the manager cannot be reached (a program started by hand
// with -service; one dated line on standard error says so) or the run failed.
int RunService(CommandLine cl, sys::ShutdownSignal& signal, sys::ServiceManager& manager,
               ServiceOptions options = {});

// -install-service, the installer's step after it registered the service: restart on failure
// and time to stop at shutdown (a refused setting is a warning on standard error and in the
// event log), and the data folder for the service's account. 0, or 1 with a dated line on
// standard error when the folder could not be made.
int InstallService();

// An event-log entry for a console line of the log: errors and warnings by their level tag,
// everything else information; the text without date, tag and line feed.
struct EventEntry {
  sys::EventKind kind = sys::EventKind::kInformation;
  std::string text;
};
EventEntry EventOfLogLine(std::string_view line);

}  // namespace orvitane::entry
