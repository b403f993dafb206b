// Entry point: reads the command line and runs the program until Ctrl+C or the termination
// signal. Started by systemd, it also tells the service manager how it goes.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/banner.h"
#include "main/options.h"
#include "main/run.h"
#include "main/service.h"
#include "main/systemd_link.h"
#include "sys/allocator.h"
#include "sys/console.h"
#include "sys/service_notify.h"
#include "sys/signals.h"

int main(int argc, char** argv) {
  using namespace orvitane;
  sys::TuneAllocator();
  sys::SetUpConsole();
  std::vector<std::string> args = sys::Arguments(argc, argv);
  entry::ParsedCommandLine parsed = entry::ParseCommandLine(argv[0], args);
  if (parsed.outcome != entry::ParsedCommandLine::Outcome::kRun) {
    entry::WriteStderr(parsed.text);
    return parsed.exitCode;
  }
  if (parsed.options.installService) return entry::InstallService();
  // Before any thread exists: every thread inherits the blocked signals.
  sys::ShutdownSignal signal;
  if (parsed.options.service) {
    return entry::RunService(parsed.options, signal, sys::SystemServiceManager());
  }

  const bool journal = sys::StandardOutputIsJournal();
  Result<sys::ServiceNotifier> notifier = sys::ServiceNotifier::FromEnvironment();
  if (!notifier.ok()) {
    // The program runs as it would by hand; the manager only misses its messages.
    entry::WriteStderrLine(fmt::format("Dienststeuerung nicht erreichbar: {}", notifier.error()),
                           "<4>", journal ? logbuf::LineStyle::kJournal : logbuf::LineStyle::kConsole);
  }
  entry::SystemdLink link(notifier.ok() ? std::move(*notifier) : sys::ServiceNotifier());
  entry::ServiceHooks hooks = link.Hooks();
  if (journal) hooks.consoleStyle = logbuf::LineStyle::kJournal;
  return entry::Run(parsed.options, signal, hooks);
}
