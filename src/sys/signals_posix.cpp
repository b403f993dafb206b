#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "sys/signals.h"

namespace orvitane::sys {

struct ShutdownSignal::State {
  sigset_t set{};
};

// The signals stay blocked in every thread and are taken with sigwait: no handler runs at
// an arbitrary point of some thread, and a signal that arrives before Wait stays pending.
ShutdownSignal::ShutdownSignal() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  sigaddset(&state_->set, SIGINT);
  sigaddset(&state_->set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->set, nullptr);
}

// The signals stay blocked: the process is about to end, and late signals are absorbed.
ShutdownSignal::~ShutdownSignal() = default;

// Pending for the process and blocked in every thread, it waits for sigwait like a real one.
void ShutdownSignal::Raise() { ::kill(::getpid(), SIGTERM); }

void ShutdownSignal::Wait() {
  int sig = 0;
  while (sigwait(&state_->set, &sig) != 0) {
  }
}

}  // namespace orvitane::sys
