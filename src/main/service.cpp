/*
 * Runs the program under the Windows service control manager: RunService hands serviceMain to the
 * dispatcher, and serviceMain registers the control handler, reports start pending with a pulse
 * thread, points the user folders at the data folder and calls Run. Run's hooks report running,
 * stop pending and stopped, and pass log lines through EventOfLogLine to the event sink.
 * InstallService sets recovery and makes the data folder for the service's account.
 */
#include "main/service.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "common/stop_signal.h"
#include "common/version.h"
#include "logbuf/buffer.h"
#include "main/banner.h"
#include "main/run.h"
#include "sys/service_folder.h"

namespace orvitane::entry {

namespace {

// Between two reports of a pending state; well inside the wait hint.
constexpr auto kPulse = std::chrono::seconds(1);
// "yyyy/mm/dd hh:mm:ss " before the level tag of a console line.
constexpr size_t kStampWidth = 20;
// Width of the level tag. EventOfLogLine compares exactly this many characters with
// logbuf::ConsoleTag, so a tag of any other length never matches.
constexpr size_t kTagWidth = 6;

// A non-empty options.folders wins; otherwise the machine data folder is used, and its lookup
// error is passed on.
Result<std::string> dataFolder(const ServiceOptions& options) {
  if (!options.folders.empty()) return options.folders;
  return sys::MachineDataDir();
}

// The service's main function, on the thread the manager started for it.
int serviceMain(CommandLine cl, sys::ShutdownSignal& signal, sys::ServiceManager& manager,
                const ServiceOptions& options) {
  std::function<void(sys::EventKind, std::string_view)> events = options.events;
  std::optional<sys::EventLog> eventLog;
  if (!events) {
    // Without a registered source (the program not installed) the lines go to the console
    // only; the run goes on.
    if (Result<sys::EventLog> opened = sys::EventLog::Open(kServiceName); opened.ok()) {
      eventLog.emplace(std::move(*opened));
      // The lambda holds eventLog by reference, which stays valid while serviceMain runs; a failed
      // Write drops only that line.
      events = [&eventLog](sys::EventKind kind, std::string_view text) {
        (void)eventLog->Write(kind, text);
      };
    } else {
      events = [](sys::EventKind, std::string_view) {};
    }
  }

  sys::ServiceReporter reporter(manager);
  // A failed registration returns 1 before any status report. Stop and pre-shutdown report stop
  // pending before raising the signal; returning false refuses every other control.
  Error err = manager.RegisterHandler(kServiceName, [&](sys::ServiceControl control) {
    switch (control) {
      case sys::ServiceControl::kStop:
      case sys::ServiceControl::kPreshutdown:
        (void)reporter.Stopping();
        signal.Raise();
        return true;
      case sys::ServiceControl::kInterrogate:
        return true;  // the manager keeps the last report
      case sys::ServiceControl::kOther:
        break;
    }
    return false;
  });
  if (!err.ok()) {
    events(sys::EventKind::kError, fmt::format("Dienststart fehlgeschlagen: {}", err));
    return 1;
  }
  (void)reporter.Starting();
  StopSignal ended;
  // Every return below calls finish, and finish closes `ended`, which ends this loop, so the
  // jthread's join at the end of the scope returns.
  std::jthread pulse([&reporter, &ended] {
    while (!ended.WaitFor(kPulse)) (void)reporter.Pulse();
  });
  // Closes `ended` first so that no pulse follows the stopped report. Both Run's exiting hook and
  // the final return may call it.
  auto finish = [&](int status) {
    ended.Close();
    (void)reporter.Stopped(static_cast<uint32_t>(status));
  };

  Result<std::string> folders = dataFolder(options);
  if (!folders.ok()) {
    events(sys::EventKind::kError, fmt::format("Dienststart fehlgeschlagen: {}", folders.error()));
    finish(1);
    return 1;
  }
  // An unprotected folder is only a warning; the run goes on.
  if (Error e = sys::MakePrivateFolder(*folders + "/Orvitane"); !e.ok()) {
    events(sys::EventKind::kWarning, fmt::format("Datenordner nicht geschützt: {}", e));
  }
  // Unlike the protection step, this failure ends the start with status 1.
  if (Error e = sys::PointUserFoldersAt(*folders); !e.ok()) {
    events(sys::EventKind::kError, fmt::format("Dienststart fehlgeschlagen: {}", e));
    finish(1);
    return 1;
  }

  cl.noBrowser = true;
  ServiceHooks hooks;
  hooks.ready = [&](Running&) {
    (void)reporter.Running();
    events(sys::EventKind::kInformation,
           fmt::format("Orvitane {} läuft als Dienst, GUI-Adresse {}", kVersion, cl.addr));
  };
  hooks.stopping = [&] { (void)reporter.Stopping(); };
  hooks.log = [&](std::string_view line) {
    EventEntry e = EventOfLogLine(line);
    events(e.kind, e.text);
  };
  hooks.exiting = [&](int status, std::string_view message) {
    if (!message.empty()) events(sys::EventKind::kError, message);
    finish(status);
  };
  int status = Run(cl, signal, hooks);
  finish(status);
  return status;
}

}  // namespace

// Only a line of at least 26 characters with a space at index 19 counts as stamped: characters 20
// to 25 are the tag, and the text starts at 26. Any other line keeps all its text and stays
// information. Only one trailing line feed is dropped.
EventEntry EventOfLogLine(std::string_view line) {
  EventEntry e;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.size() >= kStampWidth + kTagWidth && line[kStampWidth - 1] == ' ') {
    std::string_view tag = line.substr(kStampWidth, kTagWidth);
    if (tag == logbuf::ConsoleTag("error")) {
      e.kind = sys::EventKind::kError;
    } else if (tag == logbuf::ConsoleTag("warn")) {
      e.kind = sys::EventKind::kWarning;
    }
    line.remove_prefix(kStampWidth + kTagWidth);
  }
  e.text = std::string(line);
  return e;
}

int RunService(CommandLine cl, sys::ShutdownSignal& signal, sys::ServiceManager& manager,
               ServiceOptions options) {
  int status = 1;
  // status stays 1 if Dispatch returns without ever running serviceMain.
  Error err = manager.Dispatch(kServiceName, [&] {
    status = serviceMain(std::move(cl), signal, manager, options);
  });
  if (!err.ok()) {
    WriteStderr(DatedLine(fmt::format("Dienststart fehlgeschlagen: {}", err)));
    return 1;
  }
  return status;
}

// A refused recovery setting only warns; the result depends on the folder step alone.
int InstallService() {
  // The service runs without them, so a refused recovery setting is reported, not fatal.
  if (Error err = sys::ConfigureServiceRecovery(kServiceName); !err.ok()) {
    const std::string msg = fmt::format("Dienst nicht vollständig eingerichtet: {}", err);
    WriteStderr(DatedLine(msg));
    if (Result<sys::EventLog> log = sys::EventLog::Open(kServiceName); log.ok()) {
      (void)log->Write(sys::EventKind::kWarning, msg);
    }
  }
  // The folder is made here, for the service's account, as that account may not create
  // folders in the machine's data folder itself.
  Error err;
  Result<std::string> account = sys::ServiceAccount(kServiceName);
  Result<std::string> machine = sys::MachineDataDir();
  // When both lookups fail, the account's error is the one reported.
  if (!account.ok()) {
    err = account.error();
  } else if (!machine.ok()) {
    err = machine.error();
  } else {
    err = sys::MakePrivateFolder(*machine + "/Orvitane", *account);
  }
  if (!err.ok()) {
    WriteStderr(DatedLine(fmt::format("Dienst einrichten fehlgeschlagen: {}", err)));
    return 1;
  }
  return 0;
}

}  // namespace orvitane::entry
