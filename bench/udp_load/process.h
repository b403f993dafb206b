// Child processes and what /proc tells about them, and the one HTTP request the suite makes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvitane::load {

struct Child {
  pid_t pid = -1;
  int stdoutFd = -1;  // a pipe from the child's stdout, when asked for
};

// Starts argv[0] with the given extra environment ("NAME=value"). The child's stdout goes to
// a pipe (outFile empty) or to outFile with stderr; it receives SIGTERM when the tool ends.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outFile);
// SIGTERM, then SIGKILL when the child has not ended within a few seconds.
void Stop(Child& child);
// One line from the child's stdout pipe; empty after the timeout.
std::string ReadLine(int fd, int timeoutMs);

// VmRSS in kB; 0 when unknown.
int64_t RssKb(pid_t pid);
// utime + stime in seconds.
double CpuSeconds(pid_t pid);

struct HttpTiming {
  bool ok = false;
  int status = 0;
  size_t bodyBytes = 0;
  double ms = 0;  // from connect to the last byte
  std::string error;
};
// GET path on 127.0.0.1:port over a fresh connection (HTTP/1.1, Connection: close).
HttpTiming HttpGet(uint16_t port, const std::string& path);

// A UDP port that nobody uses just now (bound and closed again).
uint16_t FreeUdpPort();

}  // namespace orvitane::load
