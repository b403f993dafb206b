// A test server written in Python, run as a child process with /usr/bin/python3: it prints
// "PORT <n>" once it listens and stops when its standard input ends (the mail tests' aiosmtpd,
// the push tests' http.server). Linux only. Each server belongs to the test that made it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvitane::testsupport {

class ScriptServer {
 public:
  // Runs the script at `path` with these arguments.
  ScriptServer(const std::string& path, const std::vector<std::string>& args);
  // Ends the script's input and waits for it; kills it when it does not end.
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Empty when the server could not be started.
  const std::string& StartError() const { return startError_; }
  uint16_t Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  uint16_t port_ = 0;
  std::string startError_;
};

// The non-empty lines of a record file, in order.
std::vector<std::string> RecordLines(const std::string& path);

}  // namespace orvitane::testsupport
