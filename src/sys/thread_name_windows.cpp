// SetThreadDescription came with Windows 10 1607 (and is missing in Wine's older versions):
// bound at the first use, and skipped where it is missing.
#include "sys/win32.h"
#include "sys/thread_name.h"

namespace orvitane::sys {

void NameThisThread(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetDescription set = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetDescription>(
                                   reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  }();
  if (set == nullptr) return;
  std::wstring wide = Wide(name);
  set(::GetCurrentThread(), wide.c_str());
}

}  // namespace orvitane::sys
