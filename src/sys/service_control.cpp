/*
 * ServiceReporter sends every public report through reportLocked under mu_. reportLocked orders
 * states by rank and drops any report that would go back or repeat a settled state. Repeated
 * pending reports get a rising check point before the status reaches the manager.
 */
#include "sys/service_control.h"

namespace orvitane::sys {

namespace {

// The states in the only order a manager accepts them.
int rank(ServiceState s) {
  switch (s) {
    case ServiceState::kStartPending:
      return 0;
    case ServiceState::kRunning:
      return 1;
    case ServiceState::kStopPending:
      return 2;
    case ServiceState::kStopped:
      return 3;
  }
  // Reached only for a value outside the enum; it ranks as stopped, so no other state can follow
  // it.
  return 3;
}

bool pending(ServiceState s) {
  return s == ServiceState::kStartPending || s == ServiceState::kStopPending;
}

}  // namespace

Error ServiceReporter::reportLocked(ServiceState next, uint32_t exitCode) {
  if (reported_) {
    if (rank(next) < rank(state_)) return Error();
    // Repeating a pending state passes, which is how Pulse re-reports it.
    if (next == state_ && !pending(next)) return Error();
  }
  ServiceStatus s;
  s.state = next;
  // While it starts, the manager refuses stops itself; a shutdown then ends the process.
  s.acceptsStop = next == ServiceState::kRunning || next == ServiceState::kStopPending;
  s.exitCode = next == ServiceState::kStopped ? exitCode : 0;
  if (pending(next)) {
    // Example: Starting three times gives check points 1, 2, 3; the first Stopping after Running
    // starts again at 1.
    checkPoint_ = next == state_ && reported_ ? checkPoint_ + 1 : 1;
    s.checkPoint = checkPoint_;
    s.waitHintMs = static_cast<uint32_t>(kServiceWaitHint.count());
  } else {
    checkPoint_ = 0;
  }
  state_ = next;
  reported_ = true;
  // state_ is already recorded when SetStatus runs, so after a failed Running a second Running is
  // dropped as a repeat.
  return manager_.SetStatus(s);
}

Error ServiceReporter::Starting() {
  MutexLock lock(mu_);
  return reportLocked(ServiceState::kStartPending, 0);
}

Error ServiceReporter::Running() {
  MutexLock lock(mu_);
  return reportLocked(ServiceState::kRunning, 0);
}

Error ServiceReporter::Stopping() {
  MutexLock lock(mu_);
  return reportLocked(ServiceState::kStopPending, 0);
}

Error ServiceReporter::Stopped(uint32_t exitCode) {
  MutexLock lock(mu_);
  return reportLocked(ServiceState::kStopped, exitCode);
}

Error ServiceReporter::Pulse() {
  MutexLock lock(mu_);
  // Returns an empty Error when nothing was reported yet or the state is running or stopped.
  if (!reported_ || !pending(state_)) return Error();
  return reportLocked(state_, 0);
}

ServiceState ServiceReporter::state() const {
  MutexLock lock(mu_);
  return state_;
}

}  // namespace orvitane::sys
