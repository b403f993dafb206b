// Sound on Windows: files through the media control interface (winmm.dll), tones through the
// tone generator (Beep of kernel32.dll), the default sound (MessageBeep of user32.dll) as the
// last resort. The procedures are bound at their first use; the caller serialises the calls,
// which also keeps the one MCI alias from being used twice at once.
#include "sys/win32.h"  // first: the other system headers need it

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "sys/file_system.h"
#include "sys/internal/sound_device.h"
#include "sys/sound_device.h"

namespace orvitane::sys {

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

// The error text of std::system_category, the same as for every other sound error here.
Error systemError(DWORD code) {
  std::error_code ec(static_cast<int>(code), std::system_category());
  return Error(ec.message(), ec);
}

Error mciSend(std::string_view command) {
  auto wide = MciCommandUtf16(command);
  if (!wide.ok()) return wide.error();
  MciSendStringWProc send = procMciSend();
  if (send == nullptr) return systemError(ERROR_PROC_NOT_FOUND);
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  DWORD code = send(reinterpret_cast<LPCWSTR>(wide->c_str()), nullptr, 0, nullptr);
  if (code != 0) return MciError(code);
  return Error();
}

ToneCall beep(const Tone& t) {
  BeepProc tone = procBeep();
  if (tone == nullptr) return {false, ERROR_PROC_NOT_FOUND};
  ::SetLastError(0);
  if (tone(t.freq, t.durationMs) != 0) return {true, 0};
  return {false, ::GetLastError()};
}

}  // namespace

bool ringSystemSignal() {
  MessageBeepProc sound = procMessageBeep();
  return sound != nullptr && sound(kSimpleBeep) != 0;
}

SoundError PlaySoundFile(const std::string& path) {
  // The metadata only: MCI reads the content itself.
  auto wide = MciCommandUtf16(path);
  if (!wide.ok()) return {SoundFault::kFileUnreadable, wide.error()};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(reinterpret_cast<LPCWSTR>(wide->c_str()), GetFileExInfoStandard,
                             &data) == 0) {
    return {SoundFault::kFileUnreadable, systemError(::GetLastError())};
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return {SoundFault::kFileNotRegular, kErrNotRegularFile};
  }
  return PlayThroughMci(path, &mciSend);
}

SoundError PlayTones(std::span<const Tone> tones) {
  return TonesOneByOne(tones, &beep, &RingSignal, [](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
}

}  // namespace orvitane::sys
