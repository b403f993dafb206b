/*
 * Builds the MCI command texts for an alarm file: the device type follows the path's extension,
 * the open command joins the path, that type and the shared alias, and a command becomes UTF-16
 * for the wide MCI call.
 */
#include "alert/internal/audio_mci.h"

#include <fmt/format.h>

#include <cerrno>

#include "common/utf16.h"

namespace orvitane::alert {

std::string_view mciDeviceType(std::string_view path) {
  size_t dot = path.find_last_of('.');
  // A dot followed by a slash belongs to a folder name, as in C:\a.b\alarm, which gives waveaudio.
  if (dot == std::string_view::npos ||
      path.find_first_of("/\\", dot) != std::string_view::npos) {
    return "waveaudio";
  }
  std::string_view ext = path.substr(dot);
  bool mp3 = ext.size() == 4;
  for (size_t i = 0; mp3 && i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    mp3 = c == ".mp3"[i];
  }
  return mp3 ? "mpegvideo" : "waveaudio";
}

std::string mciOpenCommand(std::string_view absPath) {
  return fmt::format("open \"{}\" type {} alias {}", absPath, mciDeviceType(absPath), kMciAlias);
}

Result<std::u16string> mciCommandUtf16(std::string_view command) {
  if (command.find('\0') != std::string_view::npos) return Error::FromErrno(EINVAL);
  std::u16string out = Utf8ToUtf16(command);
  // std::u16string keeps a terminating NUL behind its data, so c_str() is the command text.
  return out;
}

}  // namespace orvitane::alert
