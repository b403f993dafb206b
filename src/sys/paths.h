// Paths and the per-user folders of this platform.
// Safe from any thread; the folders follow the environment at the time of the call.
#pragma once

#include <string>

#include "common/error.h"

namespace orvitane::sys {

// The folder of a path in its cleaned form, so that two spellings of one folder compare
// equal as text ("/a/b/../c/x" and "/a/c/y" both give "/a/c"); "." for a bare name.
std::string FolderOf(const std::string& path);

// The user's configuration folder (XDG_CONFIG_HOME, else ~/.config; %APPDATA% on Windows).
Result<std::string> UserConfigDir();
// The user's data folder (XDG_DATA_HOME, else ~/.local/share; %APPDATA% on Windows).
Result<std::string> UserDataDir();

}  // namespace orvitane::sys
