// Sound on Windows: files through the media control interface (winmm.dll), tones through the
// tone generator (Beep of kernel32.dll), the default sound (MessageBeep of user32.dll) as the
// last resort. The procedures are bound at their first use; every call here runs under
// audioMu, which also keeps the one MCI alias from being used twice at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "alert/internal/audio_internal.h"
#include "alert/internal/audio_mci.h"

namespace orvitane::alert {

namespace {

using BeepProc = BOOL(WINAPI*)(DWORD freq, DWORD durationMs);
using MessageBeepProc = BOOL(WINAPI*)(UINT type);
using MciSendStringWProc = DWORD(WINAPI*)(LPCWSTR command, LPWSTR ret, UINT retLen, HWND callback);

constexpr UINT kSimpleBeep = 0xFFFFFFFF;

// A procedure of a system library, or nullptr when it cannot be bound. The library is
// loaded from the system folder only, never from the working directory.
template <typename Proc>
Proc bindProc(const wchar_t* library, const char* name) {
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  FARPROC proc = ::GetProcAddress(module, name);
  // Through void(*)() because the compilers accept that cast for any function type.
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(proc));
}

BeepProc procBeep() {
  static const BeepProc proc = bindProc<BeepProc>(L"kernel32.dll", "Beep");
  return proc;
}

MessageBeepProc procMessageBeep() {
  static const MessageBeepProc proc = bindProc<MessageBeepProc>(L"user32.dll", "MessageBeep");
  return proc;
}

MciSendStringWProc procMciSend() {
  static const MciSendStringWProc proc =
      bindProc<MciSendStringWProc>(L"winmm.dll", "mciSendStringW");
  return proc;
}

Error systemError(DWORD code) {
  std::error_code ec(static_cast<int>(code), std::system_category());
  return Error(ec.message(), ec);
}

Error mciSend(std::string_view command) {
  auto wide = mciCommandUtf16(command);
  if (!wide.ok()) return wide.error();
  MciSendStringWProc send = procMciSend();
  if (send == nullptr) return systemError(ERROR_PROC_NOT_FOUND);
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  DWORD code = send(reinterpret_cast<LPCWSTR>(wide->c_str()), nullptr, 0, nullptr);
  if (code != 0) return Error(fmt::format("MCI-Fehler {}", code));
  return Error();
}

// Closes the alias on every way out of a playback that got as far as opening it.
class MciCloser {
 public:
  MciCloser() = default;
  ~MciCloser() { (void)mciSend(kMciClose); }
  MciCloser(const MciCloser&) = delete;
  MciCloser& operator=(const MciCloser&) = delete;
};

Error beep(uint32_t freq, uint32_t durationMs) {
  DWORD beepErr = ERROR_PROC_NOT_FOUND;
  if (BeepProc tone = procBeep(); tone != nullptr) {
    ::SetLastError(0);
    if (tone(freq, durationMs) != 0) return Error();
    beepErr = ::GetLastError();
  }
  if (MessageBeepProc sound = procMessageBeep(); sound != nullptr && sound(kSimpleBeep) != 0) {
    return Error();
  }
  if (beepErr != 0) return systemError(beepErr);
  return Error("Windows-Signalton ist nicht verfügbar");
}

}  // namespace

Error playFileLocked(const std::string& file) {
  auto abs = absoluteAudioPath(file);
  if (!abs.ok()) return abs.error();
  // The metadata only: MCI reads the content itself.
  auto wide = mciCommandUtf16(*abs);
  if (!wide.ok()) return unreadableAudioFile(*abs, wide.error().code());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(reinterpret_cast<LPCWSTR>(wide->c_str()), GetFileExInfoStandard,
                             &data) == 0) {
    DWORD code = ::GetLastError();
    return unreadableAudioFile(*abs, std::error_code(static_cast<int>(code), std::system_category()));
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return irregularAudioFile(*abs);
  }
  // A device left open by an aborted playback must not block the alias.
  (void)mciSend(kMciClose);
  RETURN_IF_ERROR(mciSend(mciOpenCommand(*abs)));
  MciCloser closer;
  return mciSend(kMciPlay);
}

Error playTonesLocked(std::span<const Tone> tones) {
  for (const Tone& t : tones) {
    RETURN_IF_ERROR(beep(t.freq, t.durationMs));
    if (t.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(t.pauseMs));
  }
  return Error();
}

}  // namespace orvitane::alert
