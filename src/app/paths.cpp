/*
 * Cleans the path lexically, without file access, then takes its parent; "." when none.
 */
#include "app/paths.h"

#include <filesystem>

namespace orvitane::app {

std::string folderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).lexically_normal().parent_path().string();
  return dir.empty() ? "." : dir;
}

}  // namespace orvitane::app
