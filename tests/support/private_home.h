// Points HOME and the XDG folders into a fresh temporary folder and removes the mail password
// variable for as long as the object lives, so that a test program never touches the real
// home. Meant as one static object per test program, made before any test runs.
#pragma once

#include <optional>
#include <string_view>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvitane::testsupport {

class PrivateHome {
 public:
  explicit PrivateHome(std::string_view prefix) : dir_(prefix) {
    env_.Set("HOME", dir_.path());
    env_.Set("XDG_CONFIG_HOME", dir_.File("config"));
    env_.Set("XDG_DATA_HOME", dir_.File("data"));
    // The mail password must come from the configuration in these tests.
    env_.Set("ORVITANE_SMTP_PASSWORD", std::nullopt);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  TempDir dir_;   // removed last, after the variables are restored
  EnvGuard env_;
};

}  // namespace orvitane::testsupport
