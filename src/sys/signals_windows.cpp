#include <windows.h>

#include "sys/signals.h"

namespace orvitane::sys {

namespace {

HANDLE gEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (gEvent != nullptr) SetEvent(gEvent);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

ShutdownSignal::ShutdownSignal() {
  gEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ShutdownSignal::~ShutdownSignal() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  if (gEvent != nullptr) CloseHandle(gEvent);
  gEvent = nullptr;
}

void ShutdownSignal::Wait() { WaitForSingleObject(gEvent, INFINITE); }

}  // namespace orvitane::sys
