// A stop signal that is closed once and wakes every task waiting on it.
// Thread-safe: any thread may close it or wait on it.
#pragma once

#include <chrono>

#include "common/thread_annotations.h"

namespace orvitane {

class StopSignal {
 public:
  // Closes the signal; returns true for the call that actually closed it.
  bool Close() {
    {
      MutexLock lock(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    cv_.NotifyAll();
    return true;
  }

  bool closed() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return closed_;
  }

  // Waits up to d; returns true when the signal is closed.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const EXCLUDES(mu_) {
    return WaitUntil(std::chrono::steady_clock::now() +
                     std::chrono::ceil<std::chrono::steady_clock::duration>(d));
  }

  // Waits until the deadline on the monotonic clock; returns true when the signal is closed.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> t) const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!closed_) {
      if (!cv_.WaitUntil(mu_, t)) return closed_;
    }
    return true;
  }

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace orvitane
