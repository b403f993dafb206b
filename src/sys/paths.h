// Paths and the per-user folders of this platform.
// Safe from any thread; the folders follow the environment at the time of the call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::sys {

// Paths are UTF-8 text in the whole program. These two cross into std::filesystem, whose
// narrow form on Windows is the legacy code page, through its UTF-8 form.
std::filesystem::path Utf8Path(std::string_view utf8);
std::string PathUtf8(const std::filesystem::path& path);

// The folder of a path in its cleaned form, so that two spellings of one folder compare
// equal as text ("/a/b/../c/x" and "/a/c/y" both give "/a/c"); "." for a bare name.
std::string FolderOf(const std::string& path);

// The user's configuration folder (XDG_CONFIG_HOME, else ~/.config; %APPDATA% on Windows).
Result<std::string> UserConfigDir();
// The user's data folder (XDG_DATA_HOME, else ~/.local/share; %APPDATA% on Windows).
Result<std::string> UserDataDir();

}  // namespace orvitane::sys
