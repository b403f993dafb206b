#include "common/reset_signal.h"

#include <chrono>

namespace orvitane {

using namespace std::chrono_literals;

void ResetSignal::Notify() {
  {
    MutexLock lock(mu_);
    pending_ = true;  // a second notification while one is pending is dropped
  }
  cv_.NotifyOne();
}

void ResetSignal::Close() {
  {
    MutexLock lock(mu_);
    closed_ = true;
  }
  cv_.NotifyAll();
}

ResetSignal::Wake ResetSignal::WaitUntil(MonoTime deadline) {
  MutexLock lock(mu_);
  for (;;) {
    if (closed_) return Wake::kStop;
    if (pending_) {
      pending_ = false;
      return Wake::kReset;
    }
    MonoTime now = MonoClock::now();
    if (now >= deadline) return Wake::kTimer;
    // Wake at least daily, so that a far deadline never strains the wait's own arithmetic.
    (void)cv_.WaitUntil(mu_, deadline - now > 24h ? now + 24h : deadline);
  }
}

}  // namespace orvitane
