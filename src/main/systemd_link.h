// The program as a systemd service, told through the notify protocol: "READY=1" once it
// serves, a "STATUS=" line with the mode and the peers online, "WATCHDOG=1" while the
// engine and the GUI's I/O thread both still turn, and "STOPPING=1" at the stop. Without a
// manager (no $NOTIFY_SOCKET) its hooks do nothing.
// Thread-safety: the hooks may be called from the run's threads as run.h describes; the
// link must outlive the run.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "app/app.h"
#include "common/stop_signal.h"
#include "common/thread_annotations.h"
#include "main/run.h"
#include "sys/service_notify.h"

namespace orvitane::entry {

// The status line: "Überwachung gestoppt", "Master – 2 von 3 Slaves online",
// "Slave – Master online" or "Slave – Master offline".
std::string ServiceStatusText(const app::Metrics& m);

// How often the link looks, how long a task may stand still before the engine counts as
// wedged, and how long the I/O thread may take to answer, for a watchdog period. The limit is
// at least three turns of a receive task.
struct WatchdogTiming {
  std::chrono::nanoseconds every;
  std::chrono::nanoseconds stallLimit;
  std::chrono::nanoseconds probeWait;
};
WatchdogTiming TimingFor(std::chrono::microseconds period);

class SystemdLink {
 public:
  explicit SystemdLink(sys::ServiceNotifier notifier);
  ~SystemdLink();  // ends the watch thread
  SystemdLink(const SystemdLink&) = delete;
  SystemdLink& operator=(const SystemdLink&) = delete;

  // Hooks for Run; empty when no manager listens.
  ServiceHooks Hooks();

 private:
  void ready(Running& running) EXCLUDES(mu_);
  void stopping() EXCLUDES(mu_);
  void watch(app::App& app, server::HttpServer& http);

  const sys::ServiceNotifier notifier_;
  StopSignal stop_;
  Mutex mu_;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::thread watcher_ GUARDED_BY(mu_);
};

}  // namespace orvitane::entry
