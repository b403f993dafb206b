#include <pthread.h>

#include <csignal>

#include "sys/signals.h"

namespace orvitane::sys {

// The signals stay blocked in every thread and are taken with sigwait: no handler runs at
// an arbitrary point of some thread, and a signal that arrives before Wait stays pending.
ShutdownSignal::ShutdownSignal() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

// The signals stay blocked: the process is about to end, and late signals are absorbed.
ShutdownSignal::~ShutdownSignal() = default;

void ShutdownSignal::Wait() {
  int sig = 0;
  while (sigwait(&set_, &sig) != 0) {
  }
}

}  // namespace orvitane::sys
