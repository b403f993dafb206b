// Failed logins per client address, so that a password cannot be guessed at speed.
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/thread_annotations.h"

namespace orvitane::server {

// At most kMaxFailures within a minute per address; the next attempt waits until the oldest
// of them is a minute old. At most kMaxAddresses are tracked; a new one beyond that replaces
// the one whose last failure is oldest, so a flood of addresses cannot grow it without bound.
class LoginLimiter {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::minutes kWindow{1};
  static constexpr size_t kMaxAddresses = 4096;

  explicit LoginLimiter(std::function<MonoTime()> now = {});

  // Whether `peer` may try a password now.
  bool Allowed(std::string_view peer) EXCLUDES(mu_);
  // Records a failed attempt of `peer`.
  void Failed(std::string_view peer) EXCLUDES(mu_);

 private:
  MonoTime now() const { return now_ ? now_() : MonoClock::now(); }
  // The times of the failures within the window, oldest first.
  using Failures = std::map<std::string, std::vector<MonoTime>, std::less<>>;
  // Drops the entry's failures older than the window; true when none is left (the entry is
  // gone then).
  bool forgetOldLocked(Failures::iterator it, MonoTime now) REQUIRES(mu_);

  const std::function<MonoTime()> now_;
  Mutex mu_;
  Failures failures_ GUARDED_BY(mu_);
};

}  // namespace orvitane::server
