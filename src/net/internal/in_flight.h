// Closing a socket that other threads may be using: the handle is closed by whoever is last,
// Close when no call is using it, else the last call to return after Close. So the port is
// free as soon as Close and the calls in flight are done, and no call ever uses a handle
// whose number the system may have given out again.
// Thread-safety: every method may be called from any thread at any time.
#pragma once

#include <functional>

#include "common/thread_annotations.h"

namespace orvitane::net {

class InFlight {
 public:
  // `closeHandle` runs exactly once, on the thread that is last, without the lock held.
  explicit InFlight(std::function<void()> closeHandle) : closeHandle_(std::move(closeHandle)) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // Refuses new calls from now on; true for the first Close only.
  bool Close() EXCLUDES(mu_);
  bool IsClosed() EXCLUDES(mu_);

  // One call on the handle, from its start to every way out.
  class Call {
   public:
    explicit Call(InFlight& f) : f_(f), entered_(f.enter()) {}
    ~Call() {
      if (entered_) f_.leave();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // False when the handle was closed before the call: it must not be used.
    bool entered() const { return entered_; }

   private:
    InFlight& f_;
    const bool entered_;
  };

 private:
  bool enter() EXCLUDES(mu_);
  void leave() EXCLUDES(mu_);

  const std::function<void()> closeHandle_;
  Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
  int calls_ GUARDED_BY(mu_) = 0;
};

}  // namespace orvitane::net
