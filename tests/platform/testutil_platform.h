// Helpers of the platform tests, which run unchanged on Linux and on Windows (under Wine):
// a temporary folder whose name holds umlauts, so that every path crosses the system in
// its UTF-8 form.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "sys/paths.h"

namespace orvitane::platformtest {

class UmlautDir {
 public:
  UmlautDir() {
    std::random_device rd;
    std::string name = "orvitane-Prüfung-äöü-" + std::to_string(rd()) + std::to_string(rd());
    path_ = std::filesystem::temp_directory_path() / sys::Utf8Path(name);
    std::filesystem::create_directories(path_);
  }
  ~UmlautDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  UmlautDir(const UmlautDir&) = delete;
  UmlautDir& operator=(const UmlautDir&) = delete;

  std::string path() const { return sys::PathUtf8(path_); }
  std::string File(std::string_view name) const { return sys::PathUtf8(path_ / sys::Utf8Path(name)); }

 private:
  std::filesystem::path path_;
};

// True when the test program runs under Wine rather than on Windows itself.
bool UnderWine();

}  // namespace orvitane::platformtest
