#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "sys/browser.h"

extern char** environ;

namespace orvitane::sys {

namespace {

constexpr const char* kOpener = "xdg-open";

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The opener's full path from the program search path.
std::optional<std::string> lookPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string_view dir = dirs.substr(start, end - start);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? std::string_view(".") : dir, name);
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// posix_spawn's settings for the opener: default signal handling and an empty signal mask
// (this process ignores SIGPIPE and catches SIGINT/SIGTERM), standard streams on /dev/null
// and no other inherited descriptors (listener, connections).
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Error OpenBrowser(const std::string& url) {
  std::optional<std::string> path = lookPath(kOpener);
  if (!path) return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", kOpener));
  // A shell starts the opener in the background and ends at once: the opener (which may run
  // as long as the browser) is then no child of ours, so nothing is left to wait for.
  std::string sh = "sh";
  std::string dashC = "-c";
  std::string script = "\"$0\" \"$1\" &";
  std::string opener = *path;
  std::string arg = url;
  char* argv[] = {sh.data(), dashC.data(), script.data(), opener.data(), arg.data(), nullptr};
  SpawnSetup setup;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", setup.actions(), setup.attr(), argv, environ);
  if (rc != 0) return Error::Wrap(fmt::format("fork/exec {}", *path), Error::FromErrno(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Error();
}

}  // namespace orvitane::sys
