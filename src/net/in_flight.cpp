/*
 * A mutex-guarded count of calls in flight. Whichever of Close or the last leave finds the handle
 * closed and the count at zero runs closeHandle_, outside the lock.
 */
#include "net/internal/in_flight.h"

namespace orvitane::net {

bool InFlight::Close() {
  bool last = false;
  {
    MutexLock lock(mu_);
    if (closed_) return false;
    closed_ = true;
    last = calls_ == 0;
  }
  if (last) closeHandle_();
  return true;
}

bool InFlight::IsClosed() {
  MutexLock lock(mu_);
  return closed_;
}

bool InFlight::enter() {
  MutexLock lock(mu_);
  if (closed_) return false;
  ++calls_;
  return true;
}

void InFlight::leave() {
  bool last = false;
  {
    MutexLock lock(mu_);
    last = --calls_ == 0 && closed_;
  }
  if (last) closeHandle_();
}

}  // namespace orvitane::net
