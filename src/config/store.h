// The configuration store: config.json at one absolute path, read at start with a safe
// fallback to the defaults and replaced atomically on every save (temporary file, fsync,
// rename, folder fsync), the mail password and the push URLs sealed on disk.
// The store holds no lock and no open file; callers serialise saves (two concurrent saves
// would each use their own temporary file and the later rename would win).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "sys/file_system.h"
#include "config/seal.h"

namespace orvitane::config {

// The largest configuration file read; ours are a few KiB. Anything larger is treated as
// unreadable rather than held in memory.
inline constexpr size_t kMaxFileBytes = size_t{1} << 20;
// The temporary file of a save, in the configuration file's folder.
inline constexpr std::string_view kTempPattern = "config-*.json";

struct StoreOptions {
  // Key file for password sealing; empty for DefaultKeyPath().
  std::string keyPath;
  // File-system calls; tests put a fault-injecting one here.
  sys::FileSystem* fs = nullptr;
};

class Store {
 public:
  // path empty: $XDG_CONFIG_HOME (when absolute, else $HOME/.config)/Orvitane/config.json.
  // The path is made absolute against the working directory and its folder created
  // (0700); the file itself is not touched.
  static Result<Store> New(const std::string& path, StoreOptions options = {});

  // Always a usable record. Missing file: the defaults and no error. Unreadable or corrupt
  // file (also one that is not a regular file, or is larger than kMaxFileBytes, which are
  // refused without waiting or reading them whole): fresh defaults with
  // "Konfiguration lesen: %w" or
  // "Konfiguration <path> ist beschädigt: %w". A sealed password that cannot be turned back
  // loads as an empty password, a sealed push URL as a missing target, the rest as stored,
  // with an error saying why and secretDropped set. The record is normalised, not validated.
  // Use as: auto [cfg, err, dropped] = store.Load();
  struct Loaded {
    Config cfg;
    Error err;
    bool secretDropped = false;  // cfg is the file's content, only without a sealed secret
  };
  Loaded Load() const;

  // Normalises a copy, drops "clearPassword", seals the password and the push URLs and
  // replaces the file atomically. The old file survives every failure; no temporary file is
  // left behind.
  // Once the file is in place the save has succeeded; when flushing the folder after it
  // failed, *warning (when given) says so, for a log line.
  Error Save(Config cfg, Error* warning = nullptr) const;

  // The absolute file path.
  const std::string& Path() const noexcept { return path_; }
  // The key file of the sealed password; empty when no location is known.
  const std::string& KeyPath() const noexcept { return keyPath_; }

 private:
  Store(std::string path, std::string keyPath, sys::FileSystem* fs);

  std::string path_;
  std::string keyPath_;  // empty when no default key location is known
  sys::FileSystem* fs_;
};

}  // namespace orvitane::config
