// A fixed set of worker lanes. Each lane has a queue and runs its work on at most `limit`
// threads of its own: a thread starts when work arrives and the lane has fewer, takes the
// next piece whenever it has finished one and ends when the queue is empty, so an idle set
// holds no thread and a burst costs a queued record per piece instead of a thread each.
// Within a lane work starts in the order it was submitted (with a limit of 1 it also ends
// in that order); lanes do not wait for one another.
// Thread-safety: Submit may be called from any thread, lane work included; WaitIdle and
// WaitIdleUntil from any thread but lane work, which would wait for itself. Destruction
// waits for all queued and running work and joins every thread; nothing may be submitted
// once it has begun.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/thread_annotations.h"

namespace orvitane::alert {

class Lanes {
 public:
  using Work = std::function<void()>;

  // One lane per limit, addressed by its position; every limit is at least 1.
  explicit Lanes(std::initializer_list<size_t> limits);
  ~Lanes();
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // Queues `work` on lane `lane` (< the number of lanes). When no thread can be started the
  // system's text is returned; the work then runs on the lane's other threads, or is
  // dropped when the lane has none.
  Error Submit(size_t lane, Work work) EXCLUDES(mu_);

  // Blocks until every queue is empty and all work has finished.
  void WaitIdle() EXCLUDES(mu_);
  // The same until `deadline`; false when work is still queued or running then.
  bool WaitIdleUntil(MonoTime deadline) EXCLUDES(mu_);

 private:
  struct Lane {
    explicit Lane(size_t l) : limit(l) {}
    size_t limit;
    std::deque<Work> waiting;
    size_t threads = 0;
  };
  // A lane thread marks itself done as its last step; a done thread is joined at the next
  // Submit or wait, so none outlives the set.
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  void drain(size_t lane, Worker& worker) EXCLUDES(mu_);
  void reapLocked() REQUIRES(mu_);

  Mutex mu_;
  CondVar idle_;
  // Fixed in size at construction.
  std::vector<Lane> lanes_ GUARDED_BY(mu_);
  std::list<Worker> workers_ GUARDED_BY(mu_);
  size_t running_ GUARDED_BY(mu_) = 0;  // lane threads not yet done
};

}  // namespace orvitane::alert
