// A stop signal that is closed once and wakes every task waiting on it.
// Thread-safe: any thread may close it or wait on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvitane {

class StopSignal {
 public:
  // Closes the signal; returns true for the call that actually closed it.
  bool Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    cv_.notify_all();
    return true;
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Waits up to d; returns true when the signal is closed.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [this] { return closed_; });
  }

  // Waits until the deadline on the monotonic clock; returns true when the signal is closed.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> t) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_until(lock, t, [this] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace orvitane
