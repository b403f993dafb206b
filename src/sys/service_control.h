// The Windows service control manager as a service sees it: the dispatcher connection, the
// control handler and the status reports, behind one interface so that the service's run is
// tested with a fake manager. ServiceReporter keeps the status sequence a manager expects:
// start pending with a growing check point, running, stop pending, stopped.
// Linux has no such manager here (systemd speaks service_notify.h); its SystemServiceManager
// refuses every call.
// Thread-safety: ServiceReporter is safe from any thread; a ServiceManager is called from the
// service's own threads as its comments say.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/thread_annotations.h"

namespace orvitane::sys {

enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

// One status report. Exit codes are the service's own ("service-specific"); 0 is success.
struct ServiceStatus {
  ServiceState state = ServiceState::kStartPending;
  bool acceptsStop = false;  // stop and pre-shutdown controls
  uint32_t exitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHintMs = 0;

  bool operator==(const ServiceStatus&) const = default;
};

enum class ServiceControl { kStop, kPreshutdown, kInterrogate, kOther };

class ServiceManager {
 public:
  // Returns whether the control was handled; called on the dispatcher's thread.
  using Handler = std::function<bool(ServiceControl)>;

  virtual ~ServiceManager() = default;

  // Connects the process to the manager and runs `serviceMain` on a thread of the manager's
  // making; returns once the service has ended. An error when the process was not started by
  // the manager.
  virtual Error Dispatch(std::string_view name, std::function<void()> serviceMain) = 0;
  // From serviceMain, before the first status: where the service's controls go.
  virtual Error RegisterHandler(std::string_view name, Handler handler) = 0;
  virtual Error SetStatus(const ServiceStatus& status) = 0;
};

// The system's manager (advapi32 on Windows).
ServiceManager& SystemServiceManager();

// The SID, as text, of the account that the installed service `name` runs as.
Result<std::string> ServiceAccount(std::string_view name);

// What the installer cannot write itself: restart after a failure (also one the service
// reports with an exit code rather than a crash) and time to stop at system shutdown. Each
// setting is tried; the error names the first that the system refused.
Error ConfigureServiceRecovery(std::string_view name);

// How long the manager waits for the next report while the service starts or stops.
inline constexpr std::chrono::milliseconds kServiceWaitHint{10000};

class ServiceReporter {
 public:
  // `manager` must outlive the reporter.
  explicit ServiceReporter(ServiceManager& manager) : manager_(manager) {}

  // Start pending, then running; stop pending, then stopped. Each report of a pending state
  // advances the check point. A report that would go back (running after a stop began,
  // anything after stopped) is dropped, so the hooks of a run may report in any order.
  Error Starting() EXCLUDES(mu_);
  Error Running() EXCLUDES(mu_);
  Error Stopping() EXCLUDES(mu_);
  Error Stopped(uint32_t exitCode) EXCLUDES(mu_);
  // While a state is pending, reports it again with the next check point, telling the
  // manager the service still progresses; otherwise nothing.
  Error Pulse() EXCLUDES(mu_);

  ServiceState state() const EXCLUDES(mu_);

 private:
  Error reportLocked(ServiceState next, uint32_t exitCode) REQUIRES(mu_);

  ServiceManager& manager_;
  mutable Mutex mu_;
  // The manager hears the reports in the order they are made: they are sent under the lock.
  bool reported_ GUARDED_BY(mu_) = false;
  ServiceState state_ GUARDED_BY(mu_) = ServiceState::kStartPending;
  uint32_t checkPoint_ GUARDED_BY(mu_) = 0;
};

}  // namespace orvitane::sys
