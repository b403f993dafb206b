// Per-user folders on Windows: the roaming application data folder that %APPDATA% names.
#include "sys/win32.h"
#include "sys/paths.h"

namespace orvitane::sys {

namespace {

Result<std::string> appData() {
  DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (n == 0) return Error("%APPDATA% ist nicht gesetzt");
  std::wstring buf(n, L'\0');
  n = ::GetEnvironmentVariableW(L"APPDATA", buf.data(), n);
  buf.resize(n);
  if (buf.empty()) return Error("%APPDATA% ist nicht gesetzt");
  return Narrow(buf);
}

}  // namespace

Result<std::string> UserConfigDir() { return appData(); }

Result<std::string> UserDataDir() { return appData(); }

}  // namespace orvitane::sys
