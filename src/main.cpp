// Entry point: command line, application, listener, banner, browser, and the shutdown on
// Ctrl+C or the termination signal.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "common/stop_signal.h"
#include "server/banner.h"
#include "server/browser.h"
#include "server/http_server.h"
#include "server/options.h"
#include "server/server.h"
#include "server/shutdown_signal.h"

namespace {

using namespace orvitane;

// How long the shutdown waits for requests still in a handler (a sound test may play for a
// while) before the process ends without them.
constexpr auto kHandlerGrace = std::chrono::seconds(3);
constexpr auto kBrowserDelay = std::chrono::milliseconds(400);

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A fatal message ends the process at once; no further clean-up runs.
[[noreturn]] void fatal(const std::string& msg) {
  std::fflush(stdout);
  writeStderr(server::DatedLine(msg));
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  server::ParsedCommandLine parsed = server::ParseCommandLine(argv[0], args);
  if (parsed.outcome != server::ParsedCommandLine::Outcome::kRun) {
    writeStderr(parsed.text);
    return parsed.exitCode;
  }
  const server::CommandLine& cl = parsed.options;
  // Before any thread exists: every thread inherits the blocked signals, and one taken while
  // starting up is handled as soon as the program serves.
  server::ShutdownSignal signal;

  app::Options options;
  options.configPath = cl.config;
  Result<std::unique_ptr<app::App>> created = app::App::New(std::move(options));
  if (!created.ok()) fatal(fmt::format("Start fehlgeschlagen: {}", created.error()));
  std::unique_ptr<app::App> application = std::move(*created);

  server::Server api(*application);
  server::HttpServer::Options httpOptions;
  httpOptions.log = [](std::string_view msg) { writeStderr(server::DatedLine(msg)); };
  server::HttpServer http(api.Handler(), std::move(httpOptions));  // ends before api
  Result<std::string> bound = http.Listen(cl.addr);
  if (!bound.ok()) fatal(fmt::format("GUI-Adresse {} nicht verfügbar: {}", cl.addr, bound.error()));
  const std::string url = server::BrowserURL(*bound);

  std::string banner = server::Banner(url, application->ConfigPath());
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  auto opener = std::make_shared<StopSignal>();
  if (!cl.noBrowser) {
    std::thread([opener, url] {
      if (opener->WaitFor(kBrowserDelay)) return;  // shutting down already
      if (Error err = server::OpenBrowser(url); !err.ok()) {
        writeStderr(server::DatedLine(server::BrowserFailure(err, url)));
      }
    }).detach();
  }

  StopSignal served;
  std::thread shutdown([&] {
    signal.Wait();
    application->Stop();
    http.Close();
    if (!served.WaitFor(kHandlerGrace)) {
      // A request still runs in the application; it is cut off with the process.
      std::fflush(stdout);
      std::_Exit(0);
    }
  });

  Error err = http.Serve();
  served.Close();
  if (!err.ok()) {
    application->Stop();
    fatal(fmt::format("GUI-Server beendet: {}", err));
  }
  shutdown.join();
  opener->Close();
  return 0;
}
