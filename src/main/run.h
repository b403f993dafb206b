// The program's run once its command line is read: the application, the GUI listener, the
// banner, the browser, and the shutdown at the stop signal. A program started by hand and one
// that a service manager (systemd, Windows' service control manager) started share it; the
// manager hears of its progress through the hooks.
#pragma once

#include <functional>
#include <string_view>

#include "app/app.h"
#include "main/options.h"
#include "server/http_server.h"
#include "sys/signals.h"

namespace orvitane::entry {

// The running program, as the hooks see it; both outlive the hooks' calls.
struct Running {
  app::App& app;
  server::HttpServer& http;
};

// What a service manager learns from the run, and how the run writes for it. Unset members
// do nothing.
struct ServiceHooks {
  // Dated lines for a terminal, or lines with a priority for the journal that stamps the
  // time itself: the log, the banner and the fatal line alike.
  logbuf::LineStyle consoleStyle = logbuf::LineStyle::kConsole;
  // Once the GUI listener is open and a watch that auto-start began is running; from the
  // main thread, before it serves.
  std::function<void(Running&)> ready;
  // When the stop begins, before the watch stops; from the shutdown task. It may block
  // briefly (until a thread of the hooks has ended) but must not wait for the server.
  std::function<void()> stopping;
  // Every log line as the console shows it, besides the console; from any thread.
  std::function<void(std::string_view line)> log;
  // Just before the process ends itself rather than return from Run: with status 1 and the
  // fatal message, or with status 0 (and no message) when a stop cut start-up or a request
  // short. From the thread that ends it.
  std::function<void(int status, std::string_view message)> exiting;
};

// Runs until `signal` fires, then stops the watch and the server; returns the exit status.
// A failed start ends the process with status 1 after one dated line on standard error.
int Run(const CommandLine& cl, sys::ShutdownSignal& signal, const ServiceHooks& hooks);

}  // namespace orvitane::entry
