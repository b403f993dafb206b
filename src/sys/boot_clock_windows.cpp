/*
 * Works out the last system start by subtracting GetTickCount64's milliseconds since start from
 * the current wall time, floored to a whole second.
 */
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "sys/boot_clock.h"

namespace orvitane::sys {

namespace {

using TickCountFn = ULONGLONG(WINAPI*)();

// GetTickCount64 from kernel32.dll, looked up once on first use; nullptr when unavailable.
TickCountFn tickCount64() {
  // The function-local static runs the lookup only once; a missing kernel32 or a missing export
  // yields nullptr.
  static const TickCountFn fn = [] {
    HMODULE kernel32 = LoadLibraryW(L"kernel32.dll");
    if (kernel32 == nullptr) return TickCountFn{nullptr};
    return reinterpret_cast<TickCountFn>(GetProcAddress(kernel32, "GetTickCount64"));
  }();
  return fn;
}

}  // namespace

WallTime BootTime() {
  TickCountFn fn = tickCount64();
  if (fn == nullptr) return WallTime{};
  uint64_t count = fn();
  if (count == 0) return WallTime{};
  WallTime boot = WallClock::now() - Millis(static_cast<int64_t>(count));
  return std::chrono::floor<std::chrono::seconds>(boot);
}

}  // namespace orvitane::sys
