#include <windows.h>

#include <string>

#include "sys/browser.h"

namespace orvitane::sys {

Error OpenBrowser(const std::string& url) {
  // rundll32 from the search path, with the URL handler of url.dll.
  std::string cmd = "rundll32 url.dll,FileProtocolHandler " + url;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return Error("exec: \"rundll32\": " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Error();
}

}  // namespace orvitane::sys
