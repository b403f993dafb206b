/*
 * Starts a Python test server as a child process with pipes on its standard input and output,
 * waits for its first line, and takes the port from a "PORT <n>" line; any other result becomes
 * StartError. The destructor closes the input pipe so the script ends, waits for it, and kills it
 * after 20 seconds.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/script_server.h"

extern char** environ;

namespace orvitane::testsupport {

namespace {

using namespace std::chrono_literals;

// Generous: the machine is shared and sanitizers slow everything down.
constexpr auto kStartLimit = 60s;

}  // namespace

ScriptServer::ScriptServer(const std::string& path, const std::vector<std::string>& extra) {
  // -I runs Python isolated, ignoring PYTHON* environment variables and the user's site-packages.
  std::vector<std::string> args = {"/usr/bin/python3", "-I", path};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the child except the copies that dup2 places on
  // descriptors 0 and 1, so the script sees end of input once this process closes in[1].
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  // stdinFd_ is already set, so the destructor still closes it; pid_ = -1 makes the destructor
  // skip the wait.
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    startError_ = std::string("posix_spawn: ") + std::strerror(rc);
    return;
  }
  // The script prints "PORT <n>" once the server answers.
  std::string text;
  auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    // A 100 ms poll keeps the deadline checked even while the script prints nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // rfind at position 0 tests for the prefix; "PORT 8025\n" gives port 8025.
  if (text.rfind("PORT ", 0) == 0) {
    port_ = static_cast<uint16_t>(std::stoi(text.substr(5)));
  } else {
    startError_ = path + " did not start: " + text;
  }
}

ScriptServer::~ScriptServer() {
  if (stdinFd_ >= 0) ::close(stdinFd_);  // the script stops at the end of its input
  if (pid_ <= 0) return;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> RecordLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace orvitane::testsupport
