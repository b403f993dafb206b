#include "sys/paths.h"

#include <filesystem>

namespace orvitane::sys {

std::string FolderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).lexically_normal().parent_path().string();
  return dir.empty() ? "." : dir;
}

}  // namespace orvitane::sys
