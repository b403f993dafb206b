#include "sys/win32.h"
#include "platform/testutil_platform.h"

namespace orvitane::platformtest {

// Wine's ntdll exports wine_get_version; Windows' does not.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace orvitane::platformtest
