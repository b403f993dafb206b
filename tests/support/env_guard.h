// Sets environment variables for the lifetime of the object and restores what they were
// afterwards. The environment is process-wide: use from the test's own thread, while no
// other thread reads it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvitane::testsupport {

class EnvGuard {
 public:
  EnvGuard() = default;
  // Sets one variable right away; a null value removes it.
  EnvGuard(const std::string& name, const char* value) { Set(name, value); }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // nullopt removes the variable.
  void Set(const std::string& name, std::optional<std::string> value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }
  // A null value removes the variable.
  void Set(const std::string& name, const char* value) {
    Set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;  // first value seen per name
};

}  // namespace orvitane::testsupport
