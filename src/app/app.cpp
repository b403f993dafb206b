// Construction, start, stop and configuration updates of the application.
#include "app/app.h"

#include <fmt/format.h>

#include <chrono>
#include <type_traits>
#include <utility>

#include "app/internal/alarm_gate.h"
#include "app/internal/leftovers.h"
#include "config/push_url.h"
#include "net/local_ips.h"
#include "sys/boot_clock.h"
#include "sys/paths.h"
#include "common/format.h"

namespace orvitane::app {

namespace {

constexpr size_t kLogEntries = 500;

LocalInfo detectLocalIdentity() { return LocalInfo{net::LocalIPv4s(), config::Hostname()}; }

}  // namespace

Result<std::unique_ptr<App>> App::New(Options opts) {
  config::StoreOptions storeOptions;
  storeOptions.fs = opts.fs;
  auto store = config::Store::New(opts.configPath, storeOptions);
  if (!store.ok()) return store.error();
  config::Store::Loaded loaded = store->Load();
  const Error loadErr = loaded.err;
  Error historyErr;
  if (opts.historyDir.empty()) {
    // The data folder, beside the sealing key.
    Result<std::string> data = sys::UserDataDir();
    if (data.ok()) {
      opts.historyDir = *data + "/Orvitane";
    } else {
      historyErr = data.error();
    }
  }

  // Before the history is opened: its own repair may leave a fresh temporary file.
  const int leftovers =
      RemoveLeftovers(*store, opts.historyDir, WallClock::now(),
                      opts.fs != nullptr ? opts.fs : sys::DefaultFileSystem());

  std::unique_ptr<App> app(new App(std::move(opts), std::move(*store), std::move(loaded.cfg)));
  if (!loadErr.ok()) {
    if (loaded.secretDropped) {
      // Only a secret was dropped; the rest of the file is in use, not the defaults.
      app->Log(Level::Warn, loadErr.message());
    } else {
      app->Log(Level::Error,
               fmt::format("Konfiguration konnte nicht geladen werden, verwende Standardwerte: {}",
                           loadErr));
    }
  }
  app->Log(Level::Info, fmt::format("Konfiguration: {}", app->store_.Path()));
  if (!historyErr.ok()) {
    app->Log(Level::Warn, fmt::format("Verlauf wird nur im Speicher geführt: {}", historyErr));
  }
  if (leftovers > 0) {
    app->Log(Level::Info, fmt::format("{} verwaiste temporäre Dateien entfernt", leftovers));
  }
  // Before the watch starts: a muted peer stays quiet from its first event on.
  app->loadMutes();

  bool autoStart = false;
  {
    MutexLock lock(app->mu_);
    autoStart = app->cfg_.AutoStart;
  }
  if (autoStart) {
    if (Error err = app->Start(); !err.ok()) {
      app->Log(Level::Error, fmt::format("Autostart fehlgeschlagen: {}", err));
    }
  }
  App* self = app.get();
  app->muteTask_ = std::jthread([self] { self->keepMutes(); });
  return app;
}

App::App(Options opts, config::Store store, config::Config cfg)
    : fs_(opts.fs != nullptr ? opts.fs : sys::DefaultFileSystem()),
      store_(std::move(store)),
      cfg_(std::move(cfg)),
      logs_(std::make_shared<logbuf::Buffer>(kLogEntries, std::move(opts.out), opts.consoleStyle)),
      alerts_(std::make_unique<alert::Manager>(
          [logs = logs_](Level level, std::string msg) { logs->Add(level, std::move(msg)); },
          std::move(opts.outputs))),
      history_(std::make_unique<history::History>([&] {
        history::Options h;
        h.dir = opts.historyDir;
        h.fs = fs_;
        h.logf = [logs = logs_](Level level, std::string msg) { logs->Add(level, std::move(msg)); };
        return h;
      }())),
      bootTime_(opts.bootClock ? opts.bootClock() : sys::BootTime()),
      detectLocal_(opts.detectLocal ? std::move(opts.detectLocal) : detectLocalIdentity),
      monoNow_(opts.monoNow ? std::move(opts.monoNow) : [] { return MonoClock::now(); }),
      clock_(opts.clock ? std::move(opts.clock) : ReadClocks),
      gate_(std::make_unique<AlarmGate>()),
      muteDir_(opts.historyDir) {}

App::~App() {
  // The mute task first: it raises alarms through the engine and the alert manager.
  muteWake_.Close();
  if (muteTask_.joinable()) muteTask_.join();
  Stop();
}

std::string App::ConfigPath() const { return store_.Path(); }

void App::Log(Level level, std::string msg) { logs_->Add(level, std::move(msg)); }

void App::warnDirSync(const Error& warning) {
  if (!warning.ok()) Log(Level::Warn, fmt::format("Ordner nicht synchronisiert: {}", warning));
}

Error App::publishLocked(const config::Config& next) {
  Error warning;
  RETURN_IF_ERROR(store_.Save(next, &warning));
  warnDirSync(warning);
  {
    MutexLock lock(mu_);
    cfg_ = next;
  }
  applyAlertSettings(next.Alerts);
  return Error();
}

void App::applyAlertSettings(const config::AlertsConfig& cfg) {
  alerts_->Update(cfg);
  gate_->SetFlapRule(cfg.FlapLimit, cfg.FlapMinutes * 60 * 1000);
  muteWake_.Notify();  // flapping peers may settle now
}

Error App::Start() {
  MutexLock op(opMu_);
  return startLocked();
}

void App::Stop() {
  MutexLock op(opMu_);
  stopLocked();
}

Error App::startLocked() {
  config::Config cfg;
  {
    MutexLock lock(mu_);
    cfg = cfg_;
  }
  cfg.Normalize();
  if (Error err = cfg.Validate(); !err.ok()) {
    fail(Error::Wrap("Konfiguration ungültig", err));
    return err;
  }

  stopLocked();
  applyAlertSettings(cfg.Alerts);

  Engine engine = buildEngine(cfg);
  // Before the engine runs: its first events may come before Start has returned.
  history_->WatchStarted(cfg.Mode);
  Error err = std::visit(
      [](auto& e) -> Error {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return Error("ungültiger Modus (erwartet: master oder slave)");
        } else {
          return e->Start();
        }
      },
      engine);
  if (!err.ok()) {
    // The old engine is already stopped, so the watch is off now.
    history_->WatchStopped();
    fail(err);
    return err;
  }

  {
    MutexLock lock(mu_);
    engine_ = std::move(engine);
    running_ = true;
    started_ = WallClock::now();
    lastError_.clear();
  }
  Log(Level::Success, fmt::format("Überwachung gestartet (Modus {}, Intervall {}, Timeout {})",
                                  cfg.Mode, Span(cfg.Interval()), Span(cfg.Timeout())));
  return Error();
}

void App::stopLocked() {
  Engine engine;
  {
    MutexLock lock(mu_);
    engine = std::exchange(engine_, Engine{});
    stopping_ = engine;
    running_ = false;
  }
  if (std::holds_alternative<std::monostate>(engine)) return;
  // Outside mu: Stop waits for the engine's tasks, whose callbacks take mu.
  std::visit(
      [](auto& e) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          // Stop closes the socket, so the port is free for a restart even while a state
          // report still holds the engine for a snapshot.
          e->Stop();
        }
      },
      engine);
  retireCounters(engine);
  gate_->WatchStopped();
  history_->WatchStopped();
  Log(Level::Info, "Überwachung gestoppt");
}

void App::fail(const Error& err) {
  {
    MutexLock lock(mu_);
    lastError_ = err.message();
  }
  Log(Level::Error, err.message());
}

Error App::UpdateConfig(config::Config next) {
  MutexLock op(opMu_);
  config::Config current;
  bool wasRunning = false;
  {
    MutexLock lock(mu_);
    current = cfg_;
    wasRunning = running_;
  }

  next.Alerts.MailSettings.MergePassword(current.Alerts.MailSettings.Password);
  // The page shows push URLs only masked; a mask sent back keeps the stored URL.
  RETURN_IF_ERROR(config::ResolveMaskedPush(next.Alerts.Push, current.Alerts.Push));
  // Remote access changes only through its own operations, never with the form.
  next.Access = current.Access;

  // Validated as received: a value that normalising would quietly repair is refused.
  RETURN_IF_ERROR(next.Validate());
  next.Normalize();
  RETURN_IF_ERROR(publishLocked(next));
  Log(Level::Info, "Konfiguration gespeichert");

  if (wasRunning) {
    if (Error err = startLocked(); !err.ok()) {
      return Error::Wrap("Konfiguration gespeichert, Neustart fehlgeschlagen", err);
    }
  }
  return Error();
}

}  // namespace orvitane::app
