/*
 * Tells systemd how the run goes. Hooks yields ready and stopping only when the notifier is
 * enabled. ready sends READY=1 and starts the watcher thread. stopping, which the destructor also
 * runs, closes stop_, joins the watcher and sends STOPPING=1 once. stopped_ under mu_ keeps a stop
 * that comes before ready from being followed by a watcher start.
 */
#include "main/systemd_link.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "heartbeat/pulse.h"

namespace orvitane::entry {

namespace {

using namespace std::chrono_literals;

// Without a watchdog the status line is still kept current this often.
constexpr std::chrono::nanoseconds kStatusEvery = 2s;

}  // namespace

// In slave mode only the first peer counts, and an empty peer list reads as offline. Any mode
// other than master or slave reads as stopped.
std::string ServiceStatusText(const app::Metrics& m) {
  if (m.Mode == config::kModeMaster) {
    size_t up = std::count_if(m.Peers.begin(), m.Peers.end(),
                              [](const app::PeerMetrics& p) { return p.Up; });
    return fmt::format("Master – {} von {} Slaves online", up, m.Peers.size());
  }
  if (m.Mode == config::kModeSlave) {
    bool up = !m.Peers.empty() && m.Peers.front().Up;
    return up ? "Slave – Master online" : "Slave – Master offline";
  }
  return "Überwachung gestoppt";
}

// For a 30 s period: every = min(10 s, 2 s) = 2 s, and probeWait = min(7.5 s, 5 s) = 5 s.
// stallLimit is 15 s unless three pulse periods are longer.
WatchdogTiming TimingFor(std::chrono::microseconds period) {
  WatchdogTiming t;
  t.every = std::min<std::chrono::nanoseconds>(period / 3, kStatusEvery);
  t.stallLimit = std::max<std::chrono::nanoseconds>(period / 2, 3 * heartbeat::kPulsePeriod);
  t.probeWait = std::min<std::chrono::nanoseconds>(period / 4, 5s);
  return t;
}

SystemdLink::SystemdLink(sys::ServiceNotifier notifier) : notifier_(std::move(notifier)) {}

SystemdLink::~SystemdLink() { stopping(); }

ServiceHooks SystemdLink::Hooks() {
  ServiceHooks hooks;
  if (!notifier_.enabled()) return hooks;
  hooks.ready = [this](Running& running) { ready(running); };
  hooks.stopping = [this] { stopping(); };
  return hooks;
}

void SystemdLink::ready(Running& running) {
  MutexLock lock(mu_);
  if (stopped_) return;  // the stop came first
  // The manager cannot be told anything when its socket is gone; the program runs on.
  (void)notifier_.Notify("READY=1");
  // The thread holds references to running's app and http. stopping joins it, so both must live
  // until then.
  watcher_ = std::thread([this, &app = running.app, &http = running.http] { watch(app, http); });
}

void SystemdLink::stopping() {
  std::thread watcher;
  {
    MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    // The thread is joined outside the lock, after stop_ is closed, so its last WaitFor returns.
    watcher = std::move(watcher_);
  }
  stop_.Close();
  if (watcher.joinable()) watcher.join();
  if (notifier_.enabled()) (void)notifier_.Notify("STOPPING=1");
}

void SystemdLink::watch(app::App& app, server::HttpServer& http) {
  const std::optional<std::chrono::microseconds> period = notifier_.watchdog();
  const std::optional<WatchdogTiming> timing =
      period ? std::optional<WatchdogTiming>(TimingFor(*period)) : std::nullopt;
  std::string status;
  // The do-while sends the first status at once; after that, STATUS goes out only when the text
  // changes.
  do {
    std::string now = ServiceStatusText(app.CollectMetrics());
    if (now != status) {
      status = std::move(now);
      (void)notifier_.Notify("STATUS=" + status);
    }
    // A wedged engine or I/O thread leaves the manager without its ping, so that it
    // restarts the program.
    if (timing && !app.EngineStalled(timing->stallLimit) && http.Responsive(timing->probeWait)) {
      (void)notifier_.Notify("WATCHDOG=1");
    }
  } while (!stop_.WaitFor(timing ? timing->every : kStatusEvery));
}

}  // namespace orvitane::entry
