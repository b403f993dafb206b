// The program's stop request: the console interrupt (Ctrl+C; on Windows also Ctrl+Break and
// closing the console window) or the termination signal, combined into one event that fires
// at the first of them. While the object lives, further signals are absorbed: they neither
// repeat nor hasten the shutdown.
// One instance per process, created on the main thread before any other thread starts (on
// Linux the signals are blocked and the other threads inherit that); Wait on one thread.
#pragma once

#include <memory>

namespace orvitane::sys {

class ShutdownSignal {
 public:
  // Registers for the signals.
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Blocks until the first signal arrives (also one that arrived before the call).
  void Wait();

  // Fires the signal as a termination signal would: for a service manager's stop request,
  // which comes as a call rather than a signal. Safe from any thread.
  void Raise();

 private:
  struct State;  // the platform's registration
  std::unique_ptr<State> state_;
};

}  // namespace orvitane::sys
