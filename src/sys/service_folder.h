// Where a service keeps its files. It has no user of its own, so its configuration, key and
// history live in the machine's data folder (%ProgramData% on Windows), in a folder that only
// the system, the administrators and the service's account may open; the per-user folders of
// paths.h are pointed there, so the rest of the program finds them unchanged.
// MachineDataDir and PrivateFolderSddl are safe from any thread; PointUserFoldersAt changes
// the process's environment, so it is called before any thread that reads the folders runs.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::sys {

// %ProgramData% on Windows, /var/lib on Linux.
Result<std::string> MachineDataDir();

// The protected access list of a private folder in SDDL: full access for SYSTEM, the
// Administrators and the account with the SID `account` (once, when it is SYSTEM itself),
// inherited by files and folders in it; nothing from the folder above.
std::string PrivateFolderSddl(std::string_view account);

// Creates `path` (and the folders above it) with that access list for `account` (a SID as
// text; empty: the account that runs this process); a folder that exists already is given it
// too, down to its files. On Linux the folder gets mode 0700 and `account` is not used.
Error MakePrivateFolder(const std::string& path, std::string_view account = {});

// From now on UserConfigDir and UserDataDir give `dir`: sets %APPDATA% (on Linux
// $XDG_CONFIG_HOME and $XDG_DATA_HOME) for this process.
Error PointUserFoldersAt(const std::string& dir);

}  // namespace orvitane::sys
