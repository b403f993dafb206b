// What the Windows files of net and sys share: <windows.h>, the UTF-8 <-> UTF-16 adapters
// for the wide-character API, and the one function that turns a Windows error code into an
// Error. Included only by files that end in _windows. Pure functions; safe from any thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane {

// UTF-16 for the W functions of the Windows API (common/utf16.h does the work).
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
std::string Narrow(const wchar_t* utf16);

// The system's text for a Windows or Winsock error code, in the user's language, as an
// Error. The code is kept as a portable std::errc condition where there is one (a missing
// file compares equal to std::errc::no_such_file_or_directory), else in the system category.
Error WindowsError(unsigned long code);
// "op path: text", like PathError on POSIX.
Error WindowsPathError(std::string_view op, std::string_view path, unsigned long code);

}  // namespace orvitane
