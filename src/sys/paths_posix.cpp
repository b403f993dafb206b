// Per-user folders on Linux, after the XDG base directory rules: a variable that holds a
// relative path is ignored.
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "sys/paths.h"

namespace orvitane::sys {

namespace {

// $var when it holds an absolute path, else $HOME + fallback.
Result<std::string> xdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Error(fmt::format("weder ${} noch $HOME ist gesetzt", var));
  }
  return std::string(home) + fallback;
}

}  // namespace

Result<std::string> UserConfigDir() { return xdgDir("XDG_CONFIG_HOME", "/.config"); }

Result<std::string> UserDataDir() { return xdgDir("XDG_DATA_HOME", "/.local/share"); }

}  // namespace orvitane::sys
