/*
 * Runs and watches child processes for the load suite and makes its HTTP timing requests. Spawn
 * forks and execs a program whose output goes to a pipe or a file; ReadLine reads that pipe, and
 * Stop ends the child, closes the pipe and resets the handle. RssKb and CpuSeconds read the
 * child's /proc entries while it runs. HttpGet times one GET to a loopback port and counts the
 * body against Content-Length, and FreeUdpPort asks the kernel for an unused UDP port. A failing
 * pipe, fork or port lookup ends the whole tool with status 1.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace orvitane::load {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds, with fractions, on the steady clock since t; used both for timeouts and for
// response times.
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A file that can't be opened, such as the /proc entry of a process that has ended, gives an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The Content-Length of a response head, when it has one.
std::optional<size_t> contentLength(std::string_view head) {
  // The search starts at the first CRLF, so the status line is never taken for a header; each pass
  // steps over one CRLF and takes the line after it.
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    // The head is passed without its final CRLF, so for the last header find gives npos and substr
    // clamps the length to the end of the view.
    std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
    constexpr std::string_view kName = "content-length:";
    // A line no longer than the name has no value to read and is skipped.
    if (line.size() <= kName.size()) continue;
    bool match = true;
    // kName is lowercase, so the name matches in any case, e.g. "Content-Length:" or
    // "CONTENT-LENGTH:".
    for (size_t i = 0; i < kName.size() && match; ++i) {
      match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    }
    // strtoull skips the blanks after the colon and stops at the first non-digit; a value without
    // digits gives 0.
    if (match)
      return static_cast<size_t>(
          std::strtoull(std::string(line.substr(kName.size())).c_str(), nullptr, 10));
  }
  return std::nullopt;
}

}  // namespace

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outFile) {
  int pipeFds[2] = {-1, -1};
  // Only the pipe case needs descriptors; O_CLOEXEC keeps both ends out of the exec'd program,
  // while the copy that dup2 makes as stdout does not carry the flag.
  if (outFile.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("udp_load: pipe");
    std::exit(1);
  }
  // Everything the child needs is prepared before fork; after it only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child gets the tool's whole environment, with the extra entries appended after it.
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const std::string& e : env) envStrings.push_back(e);
  std::vector<char*> envp;
  for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Taken before fork so the child can tell whether its parent is still the tool.
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("udp_load: fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal applies only from prctl on; if the tool ended before that, the child has a
    // new parent, getppid no longer matches, and the child leaves.
    if (::getppid() != parent) ::_exit(1);  // the tool ended already
    if (outFile.empty()) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
    } else {
      int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Exit status 127 marks both an output file that can't be opened and a failed execve.
      if (fd < 0) ::_exit(127);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    // Stdin reads /dev/null, so the child never waits on the tool's terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  Child c;
  c.pid = pid;
  // The parent closes its write end so that reads see end of file once the child's stdout is
  // closed; with an output file stdoutFd stays -1.
  if (outFile.empty()) {
    ::close(pipeFds[1]);
    c.stdoutFd = pipeFds[0];
  }
  return c;
}

void Stop(Child& child) {
  // A default or already stopped Child has pid -1, so a second Stop does nothing.
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  // waitpid is polled every 20 ms rather than blocking, so the SIGKILL can follow after five
  // seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    // A wait error other than EINTR, e.g. ECHILD, also ends the wait.
    if (r == child.pid || (r < 0 && errno != EINTR)) break;
    if (Clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (child.stdoutFd >= 0) ::close(child.stdoutFd);
  // pid and stdoutFd go back to -1, so the closed descriptor is not used again.
  child = Child{};
}

std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto start = Clock::now();
  for (;;) {
    // The timeout covers the whole line, not each byte: left is what remains of timeoutMs since
    // the call began.
    const int left = timeoutMs - static_cast<int>(msSince(start));
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error loops back to the deadline check.
    if (::poll(&p, 1, left) <= 0) continue;
    char c;
    // One byte at a time, so nothing past the newline is taken from the pipe.
    ssize_t n = ::read(fd, &c, 1);
    // End of file or a read error returns empty and drops any part of a line read so far.
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

int64_t RssKb(pid_t pid) {
  std::istringstream in(readFile(fmt::format("/proc/{}/status", pid)));
  std::string line;
  while (std::getline(in, line)) {
    // atoll skips the blanks after the six-character prefix and stops at the " kB" unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

double CpuSeconds(pid_t pid) {
  const std::string stat = readFile(fmt::format("/proc/{}/stat", pid));
  // The command name may hold blanks and parentheses; the fields follow its last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // close + 2 skips the ')' and the blank, so the first field read is field 3.
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 are utime and stime in clock ticks; reading stops after field 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // Ticks to seconds, e.g. 250 ticks at 100 ticks a second give 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

HttpTiming HttpGet(uint16_t port, const std::string& path) {
  HttpTiming t;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    t.error = std::strerror(errno);
    return t;
  }
  // A receive that times out after ten seconds returns an error, which ends the request with error
  // set.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the page listens on loopback only here
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
  std::string response;
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    t.error = std::strerror(errno);
    ::close(fd);
    return t;
  }
  // Read up to the end of the body as Content-Length gives it, else to the end of the stream:
  // the time is the response's, not that of the connection's closing. The body is counted,
  // not kept: growing a copy of megabytes would time this tool's memory, not the program.
  char buf[65536];
  size_t headerEnd = std::string::npos;
  size_t received = 0;
  std::optional<size_t> total;
  // total is head plus body, e.g. a head of 100 bytes before the blank line and Content-Length 500
  // give 100 + 4 + 500 = 604; without Content-Length the loop ends only at end of stream.
  while (!total || received < *total) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t.error = std::strerror(errno);
      ::close(fd);
      return t;
    }
    if (n == 0) break;
    received += static_cast<size_t>(n);
    // response grows only until the blank line has arrived; body bytes in later chunks are counted
    // in received and never stored.
    if (headerEnd == std::string::npos) {
      response.append(buf, static_cast<size_t>(n));
      if ((headerEnd = response.find("\r\n\r\n")) != std::string::npos) {
        total = contentLength(std::string_view(response).substr(0, headerEnd));
        if (total) *total += headerEnd + 4;
      }
    }
  }
  t.ms = msSince(start);
  ::close(fd);
  // A stream that ended before the blank line, or a reply not starting with "HTTP/1.1 ", counts as
  // no response.
  if (response.rfind("HTTP/1.1 ", 0) != 0 || headerEnd == std::string::npos) {
    t.error = "no HTTP response";
    return t;
  }
  // Offset 9 is just past "HTTP/1.1 ", where atoi reads the status code.
  t.status = std::atoi(response.c_str() + 9);
  t.bodyBytes = received - headerEnd - 4;
  t.ok = t.status == 200;
  if (!t.ok) t.error = fmt::format("status {}", t.status);
  return t;
}

uint16_t FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);  // the master binds every address
  socklen_t len = sizeof sa;
  // Binding port 0 lets the kernel pick a free port, and getsockname reads back which one.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::perror("udp_load: free port");
    std::exit(1);
  }
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace orvitane::load
