#include <string>

#include "sys/win32.h"
#include "sys/browser.h"

namespace orvitane::sys {

Error OpenBrowser(const std::string& url) {
  // rundll32 from the search path with the URL handler of url.dll; no handles inherited, no
  // console window, not waited for.
  std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler " + Wide(url);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    return Error::Wrap("exec: \"rundll32\"", WindowsError(::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return Error();
}

}  // namespace orvitane::sys
