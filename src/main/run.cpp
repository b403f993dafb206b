// The program's run: application, listener, banner, browser, and the shutdown at the stop
// signal, at whatever stage of start-up it comes.
#include "main/run.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/stop_signal.h"
#include "common/thread_annotations.h"
#include "logbuf/buffer.h"
#include "main/banner.h"
#include "net/tls_server.h"
#include "server/server.h"
#include "sys/browser.h"

namespace orvitane::entry {

namespace {

// How long the shutdown waits for requests still in a handler (a sound test may play for a
// while) before the process ends without them.
constexpr auto kHandlerGrace = std::chrono::seconds(3);
// The same for sounds and mails under way (a mail dialogue may take up to 40 s).
constexpr auto kAlertGrace = std::chrono::seconds(3);
constexpr auto kBrowserDelay = std::chrono::milliseconds(400);

// How far start-up has come, for the shutdown task: the application once it exists, the
// server once it listens.
class Stages {
 public:
  void SetApp(app::App* application) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    app_ = application;
  }
  void SetServer(server::HttpServer* http) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    http_ = http;
  }
  std::pair<app::App*, server::HttpServer*> Reached() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return {app_, http_};
  }

 private:
  Mutex mu_;
  app::App* app_ GUARDED_BY(mu_) = nullptr;
  server::HttpServer* http_ GUARDED_BY(mu_) = nullptr;
};

// A fatal message ends the process at once; no further clean-up runs.
[[noreturn]] void fatal(const ServiceHooks& hooks, const std::string& msg) {
  std::fflush(stdout);
  WriteStderrLine(msg, "<3>", hooks.consoleStyle);
  if (hooks.exiting) hooks.exiting(1, msg);
  std::_Exit(1);
}

// A stop that does not wait for the rest of the run.
[[noreturn]] void stopNow(const ServiceHooks& hooks) {
  std::fflush(stdout);
  if (hooks.exiting) hooks.exiting(0, {});
  std::_Exit(0);
}

}  // namespace

int Run(const CommandLine& cl, sys::ShutdownSignal& signal, const ServiceHooks& hooks) {
  // The shutdown task waits from here on, so that a signal ends the program at every stage
  // of start-up, not only once it serves.
  Stages stages;
  StopSignal served;
  std::thread shutdown([&] {
    signal.Wait();
    auto [application, http] = stages.Reached();
    if (http == nullptr) {
      // Still starting: nothing is served yet, so nothing is cut off. A watch that auto-start
      // began is stopped first.
      if (hooks.stopping) hooks.stopping();
      if (application != nullptr) application->Stop();
      stopNow(hooks);
    }
    if (hooks.stopping) hooks.stopping();
    application->Stop();
    http->Close();
    if (!served.WaitFor(kHandlerGrace)) {
      // A request still runs in the application; it is cut off with the process.
      stopNow(hooks);
    }
  });

  // The certificate first: a wrong file ends the program before the watch starts.
  server::Server::Options apiOptions;
  server::HttpServer::Options httpOptions;
  if (!cl.tlsCert.empty()) {
    Result<std::shared_ptr<const net::TlsServerConfig>> tls =
        net::TlsServerConfig::Load(cl.tlsCert, cl.tlsKey);
    if (!tls.ok()) fatal(hooks, fmt::format("HTTPS nicht verfügbar: {}", tls.error()));
    httpOptions.tls = std::move(*tls);
    apiOptions.httpsForRemote = true;
  }

  const logbuf::LineStyle style = hooks.consoleStyle;
  app::Options options;
  options.configPath = cl.config;
  options.consoleStyle = style;
  if (hooks.log) {
    options.out = [console = logbuf::StdoutWriter(), &hooks](std::string_view line) {
      console(line);
      hooks.log(line);
    };
  }
  Result<std::unique_ptr<app::App>> created = app::App::New(std::move(options));
  if (!created.ok()) fatal(hooks, fmt::format("Start fehlgeschlagen: {}", created.error()));
  std::unique_ptr<app::App> application = std::move(*created);
  stages.SetApp(application.get());

  server::Server api(*application, std::move(apiOptions));
  httpOptions.log = [&application](std::string_view msg) {
    application->Log(Level::Error, std::string(msg));
  };
  server::HttpServer http(api.Handler(), std::move(httpOptions));  // ends before api
  Result<std::string> bound = http.Listen(cl.addr);
  if (!bound.ok()) {
    fatal(hooks, fmt::format("GUI-Adresse {} nicht verfügbar: {}", cl.addr, bound.error()));
  }
  stages.SetServer(&http);
  const std::string url = entry::BrowserURL(*bound);

  std::string banner = entry::Banner(url, application->ConfigPath(), cl.tlsCert);
  if (style == logbuf::LineStyle::kJournal) banner = JournalText(banner, "<6>");
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  if (hooks.ready) {
    Running running{*application, http};
    hooks.ready(running);
  }

  StopSignal opening;
  std::jthread opener;
  if (!cl.noBrowser) {
    opener = std::jthread([&opening, url, style] {
      if (opening.WaitFor(kBrowserDelay)) return;  // shutting down already
      if (Error err = sys::OpenBrowser(url); !err.ok()) {
        WriteStderrLine(entry::BrowserFailure(err, url), "<4>", style);
      }
    });
  }

  Error err = http.Serve();
  served.Close();
  if (!err.ok()) {
    application->Stop();
    fatal(hooks, fmt::format("GUI-Server beendet: {}", err));
  }
  shutdown.join();
  opening.Close();
  if (opener.joinable()) opener.join();
  if (!application->WaitAlertsIdleFor(kAlertGrace)) {
    // A sound or mail still runs; the process ends without it rather than wait for it.
    stopNow(hooks);
  }
  return 0;
}

}  // namespace orvitane::entry
