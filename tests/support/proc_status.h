// Figures of this test process from /proc/self/status (Linux).
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace orvitane::testsupport {

// The number after "name:" in /proc/self/status (VmRSS in KiB, Threads, ...); -1 if absent.
inline long ProcStatus(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      return std::stol(line.substr(name.size() + 1));
    }
  }
  return -1;
}

}  // namespace orvitane::testsupport
