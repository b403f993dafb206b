#include "sys/win32.h"  // first: the other system headers need it

#include <shellapi.h>

#include "sys/console.h"

namespace orvitane::sys {

void SetUpConsole() {
  // Log lines and the banner are UTF-8; the console shows them right only in code page 65001.
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace orvitane::sys
