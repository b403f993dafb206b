// Ctrl+C, Ctrl+Break, closing the console window, log-off and system shutdown all set one
// manual-reset event. The handler runs on a thread the system creates for it.
#include "sys/win32.h"
#include "sys/signals.h"

namespace orvitane::sys {

namespace {

// The one registration of the process (the handler gets no context pointer).
HANDLE gStop = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (gStop != nullptr) ::SetEvent(gStop);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this handler returns; holding it here gives
      // the shutdown its few seconds to stop the watch. The process ends from main.
      if (gStop != nullptr) ::SetEvent(gStop);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct ShutdownSignal::State {
  HANDLE event = nullptr;
};

ShutdownSignal::ShutdownSignal() : state_(std::make_unique<State>()) {
  state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gStop = state_->event;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// The handler stays registered (it may be running on its own thread); the event stays too.
ShutdownSignal::~ShutdownSignal() = default;

void ShutdownSignal::Raise() {
  if (state_->event != nullptr) ::SetEvent(state_->event);
}

void ShutdownSignal::Wait() {
  if (state_->event == nullptr) {
    ::Sleep(INFINITE);
  }
  ::WaitForSingleObject(state_->event, INFINITE);
}

}  // namespace orvitane::sys
