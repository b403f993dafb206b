/*
 * Builds the list of folders and name patterns that the program's atomic writes use for their
 * temporary files and hands it to the shared sweep, which returns how many it removed.
 */
#include "app/internal/leftovers.h"

#include <vector>

#include "app/internal/mute_file.h"
#include "config/store.h"
#include "history/journal.h"
#include "sys/atomic_file.h"
#include "sys/paths.h"
#include "sys/user_secret.h"

namespace orvitane::app {

int RemoveLeftovers(const config::Store& store, const std::string& historyDir, WallTime now,
                    sys::FileSystem* fs) {
  // The configuration and an uploaded alarm sound both live in the configuration file's folder, so
  // both patterns are searched there.
  const std::string configDir = sys::FolderOf(store.Path());
  std::vector<sys::TempLocation> where = {
      {configDir, config::kTempPattern},
      {configDir, kSoundTempPattern},
  };
  // Without a key path there are no key temporaries to look for.
  if (!store.KeyPath().empty()) {
    where.push_back({sys::FolderOf(store.KeyPath()), sys::kKeyTempPattern});
  }
  if (!historyDir.empty()) {
    where.push_back({historyDir, history::kTempPattern});
    where.push_back({historyDir, kMuteTempPattern});
  }
  return sys::RemoveStaleTemps(where, now, fs);
}

}  // namespace orvitane::app
