/*
 * Implements the Windows adapters: Wide and Narrow convert between UTF-8 and UTF-16 through the
 * char16_t helpers, and WindowsError turns a Windows or Winsock code into an Error. A fixed set of
 * codes is mapped to errno values so they compare equal to portable conditions; other codes stay
 * in the system category. The message is the system's own text, trimmed of its line end and final
 * full stop, or a numeric fallback when the system gives none. WindowsPathError puts the operation
 * and path in front of that text.
 */
#include "sys/win32.h"

#include <fmt/format.h>

#include <cerrno>

#include "common/utf16.h"

namespace orvitane {

// Wide copies char16_t units into wchar_t and Narrow reinterprets the wide buffer as char16_t;
// both need the two types to have the same size, so the build fails where they differ.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::string_view utf8) {
  std::u16string u = Utf8ToUtf16(utf8);
  // Each UTF-16 unit is copied into a wchar_t unchanged; surrogate pairs stay as two units.
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view utf16) {
  // The wide buffer is only viewed as char16_t, not copied; the length in units is kept.
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string Narrow(const wchar_t* utf16) {
  // A null pointer yields an empty string instead of building a string_view from null.
  return utf16 == nullptr ? std::string() : Narrow(std::wstring_view(utf16));
}

namespace {

// The errno value of the codes the program tests for; 0 for the others. The C++ library of
// MinGW does not map the system category to portable conditions itself.
int errnoOf(unsigned long code) {
  // Only the codes listed get an errno; any other code, including unlisted Winsock codes, yields
  // 0, which makes WindowsError keep the raw code. A sharing or lock violation maps to EACCES, so
  // a file held open elsewhere reads as permission denied.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAEINVAL:
      return EINVAL;
    case WSAEACCES:
      return EACCES;
    default:
      return 0;
  }
}

std::string systemText(unsigned long code) {
  wchar_t* buf = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and stores its address
  // through the pointer argument, hence the cast of &buf and the LocalFree below. Language 0 lets
  // the system choose. IGNORE_INSERTS keeps placeholders in a message from reading arguments,
  // since none are passed. n counts wide characters without the terminator.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  // On failure n is 0, so text stays empty and the numeric fallback below is used.
  if (n > 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
  if (buf != nullptr) ::LocalFree(buf);
  // The system ends its texts with a full stop and CR LF; messages here continue after them.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // Only one full stop is removed, after the trailing blanks and line ends are gone.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // HRESULT-style codes (certificate and SSPI errors) are read in hexadecimal.
  if (text.empty()) {
    // A code above 0xFFFF, such as 0x80000000, becomes "Windows-Fehler 0x80000000" with eight
    // upper-case hex digits; a smaller code is written in decimal.
    text = code > 0xFFFF ? fmt::format("Windows-Fehler 0x{:08X}", code) : fmt::format("Windows-Fehler {}", code);
  }
  return text;
}

}  // namespace

Error WindowsError(unsigned long code) {
  int err = errnoOf(code);
  // The generic category is what makes the Error compare equal to std::errc values; otherwise the
  // raw code keeps its system meaning.
  std::error_code ec = err != 0 ? std::error_code(err, std::generic_category())
                                : std::error_code(static_cast<int>(code), std::system_category());
  // The text always comes from the original code, whichever category the code ends up in.
  return Error(systemText(code), ec);
}

Error WindowsPathError(std::string_view op, std::string_view path, unsigned long code) {
  Error sys = WindowsError(code);
  // The inner error's code is kept, so a caller can still test the condition. For example, op
  // "open" and path "C:\x" give "open C:\x: " followed by the system text.
  return Error(fmt::format("{} {}: {}", op, path, sys.message()), sys.code());
}

}  // namespace orvitane
