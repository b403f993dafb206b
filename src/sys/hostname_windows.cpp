#include "sys/win32.h"
#include "sys/hostname.h"

namespace orvitane::sys {

// The DNS host name (the computer name as the network knows it), as UTF-8.
Result<std::string> QueryHostname() {
  DWORD n = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n == 0) return WindowsError(::GetLastError());
  std::wstring buf(n, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) {
    return WindowsError(::GetLastError());
  }
  buf.resize(n);
  return Narrow(buf);
}

}  // namespace orvitane::sys
