#include "alert/internal/lanes.h"

#include <system_error>
#include <utility>

namespace orvitane::alert {

Lanes::Lanes(std::initializer_list<size_t> limits) {
  MutexLock lock(mu_);
  lanes_.reserve(limits.size());
  for (size_t limit : limits) lanes_.emplace_back(limit);
}

Lanes::~Lanes() { WaitIdle(); }

Error Lanes::Submit(size_t index, Work work) {
  MutexLock lock(mu_);
  reapLocked();
  Lane& lane = lanes_[index];
  lane.waiting.push_back(std::move(work));
  if (lane.threads >= lane.limit) return Error();  // a lane thread takes it in turn
  Worker& worker = workers_.emplace_back();
  ++running_;
  ++lane.threads;
  try {
    worker.thread = std::thread([this, index, &worker] { drain(index, worker); });
  } catch (const std::system_error& e) {
    workers_.pop_back();
    --running_;
    --lane.threads;
    // Whatever waits is run by the lane's other threads, or by the next one started.
    if (lane.threads == 0) lane.waiting.pop_back();
    return Error(e.what(), e.code());
  }
  return Error();
}

void Lanes::drain(size_t index, Worker& worker) {
  for (;;) {
    Work work;
    {
      MutexLock lock(mu_);
      Lane& lane = lanes_[index];
      if (lane.waiting.empty()) {
        --lane.threads;
        worker.done = true;
        if (--running_ == 0) idle_.NotifyAll();
        return;
      }
      work = std::move(lane.waiting.front());
      lane.waiting.pop_front();
    }
    work();
  }
}

// Joins the threads that have finished their work (they only return after marking it).
void Lanes::reapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

void Lanes::WaitIdle() { (void)WaitIdleUntil(MonoTime::max()); }

bool Lanes::WaitIdleUntil(MonoTime deadline) {
  MutexLock lock(mu_);
  while (running_ != 0) {
    if (!idle_.WaitUntil(mu_, deadline) && running_ != 0) return false;
  }
  reapLocked();
  return true;
}

}  // namespace orvitane::alert
