/*
 * The Linux side of the service folder: a fixed machine data folder, a private folder made by
 * creation and then mode 0700, and per-user folders redirected through the XDG variables.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "sys/paths.h"
#include "sys/service_folder.h"

namespace orvitane::sys {

Result<std::string> MachineDataDir() { return std::string("/var/lib"); }

Error MakePrivateFolder(const std::string& path, std::string_view) {
  std::error_code ec;
  std::filesystem::create_directories(Utf8Path(path), ec);
  if (ec) return Error(path + ": " + ec.message(), ec);
  // The mode is set after creation, so an existing folder gets 0700 too; folders above it keep
  // theirs.
  if (::chmod(path.c_str(), 0700) != 0) return Error::Wrap(path, Error::FromErrno(errno));
  return Error();
}

Error PointUserFoldersAt(const std::string& dir) {
  if (::setenv("XDG_CONFIG_HOME", dir.c_str(), 1) != 0 ||
      ::setenv("XDG_DATA_HOME", dir.c_str(), 1) != 0) {
    return Error::FromErrno(errno);
  }
  return Error();
}

}  // namespace orvitane::sys
