// Small file and port helpers shared by the test programs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/udp_socket.h"

namespace orvitane::testsupport {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& content,
                      bool executable = false) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// A UDP port that was free a moment ago.
inline int freeUdpPort() {
  auto sock = net::UdpSocket::Bind(0);
  if (!sock.ok()) std::abort();
  return (*sock)->LocalPort();
}

}  // namespace orvitane::testsupport
