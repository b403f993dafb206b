// A fake service control manager: Dispatch runs the service's main on a thread of its own,
// as the real one does, records every status report and hands controls to the registered
// handler. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "sys/service_control.h"

namespace orvitane::platformtest {

class FakeServiceManager final : public sys::ServiceManager {
 public:
  Error Dispatch(std::string_view name, std::function<void()> serviceMain) override {
    {
      MutexLock lock(mu_);
      dispatched_ = std::string(name);
    }
    std::thread service(std::move(serviceMain));
    service.join();
    return Error();
  }

  Error RegisterHandler(std::string_view name, Handler handler) override {
    MutexLock lock(mu_);
    registered_ = std::string(name);
    handler_ = std::move(handler);
    return Error();
  }

  Error SetStatus(const sys::ServiceStatus& status) override {
    MutexLock lock(mu_);
    statuses_.push_back(status);
    cv_.NotifyAll();
    return Error();
  }

  // Sends a control as the manager's dispatcher thread would; false when no handler took it.
  bool Send(sys::ServiceControl control) {
    Handler handler;
    {
      MutexLock lock(mu_);
      handler = handler_;
    }
    return handler && handler(control);
  }

  // Waits (up to a generous limit) until `state` was reported.
  bool WaitFor(sys::ServiceState state) {
    MutexLock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!reportedLocked(state)) {
      if (!cv_.WaitUntil(mu_, deadline)) return reportedLocked(state);
    }
    return true;
  }

  std::vector<sys::ServiceStatus> statuses() const {
    MutexLock lock(mu_);
    return statuses_;
  }
  std::string dispatched() const {
    MutexLock lock(mu_);
    return dispatched_;
  }
  std::string registered() const {
    MutexLock lock(mu_);
    return registered_;
  }

 private:
  bool reportedLocked(sys::ServiceState state) const REQUIRES(mu_) {
    for (const sys::ServiceStatus& s : statuses_) {
      if (s.state == state) return true;
    }
    return false;
  }

  mutable Mutex mu_;
  CondVar cv_;
  std::string dispatched_ GUARDED_BY(mu_);
  std::string registered_ GUARDED_BY(mu_);
  Handler handler_ GUARDED_BY(mu_);
  std::vector<sys::ServiceStatus> statuses_ GUARDED_BY(mu_);
};

}  // namespace orvitane::platformtest
