/*
 * Converts between the program's UTF-8 path text and std::filesystem::path through char8_t
 * strings, and derives a path's cleaned parent folder.
 */
#include "sys/paths.h"

#include <filesystem>

namespace orvitane::sys {

std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathUtf8(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string FolderOf(const std::string& path) {
  std::string dir = PathUtf8(Utf8Path(path).lexically_normal().parent_path());
  // A bare name such as "x" has an empty parent, so "." is returned.
  return dir.empty() ? "." : dir;
}

}  // namespace orvitane::sys
