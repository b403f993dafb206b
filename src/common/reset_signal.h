// A wake-up for one waiting task: a notification with room for one pending (further ones are
// dropped) and a close that ends every wait for good. Thread-safe.
#pragma once

#include "common/clock.h"
#include "common/thread_annotations.h"

namespace orvitane {

class ResetSignal {
 public:
  enum class Wake { kTimer, kReset, kStop };
  void Notify() EXCLUDES(mu_);
  void Close() EXCLUDES(mu_);
  // Waits until `deadline` on the monotonic clock, a notification or the close.
  Wake WaitUntil(MonoTime deadline) EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar cv_;
  bool pending_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace orvitane
