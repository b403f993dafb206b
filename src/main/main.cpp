// Entry point: reads the command line and runs the program until Ctrl+C or the termination
// signal.
#include <cstdio>
#include <string>
#include <vector>

#include "main/options.h"
#include "main/run.h"
#include "main/service.h"
#include "sys/allocator.h"
#include "sys/console.h"
#include "sys/signals.h"

int main(int argc, char** argv) {
  using namespace orvitane;
  sys::TuneAllocator();
  sys::SetUpConsole();
  std::vector<std::string> args = sys::Arguments(argc, argv);
  entry::ParsedCommandLine parsed = entry::ParseCommandLine(argv[0], args);
  if (parsed.outcome != entry::ParsedCommandLine::Outcome::kRun) {
    std::fwrite(parsed.text.data(), 1, parsed.text.size(), stderr);
    std::fflush(stderr);
    return parsed.exitCode;
  }
  if (parsed.options.installService) return entry::InstallService();
  // Before any thread exists: every thread inherits the blocked signals.
  sys::ShutdownSignal signal;
  if (parsed.options.service) {
    return entry::RunService(parsed.options, signal, sys::SystemServiceManager());
  }
  return entry::Run(parsed.options, signal, entry::ServiceHooks{});
}
