/*
 * Starts the program ORVITANE_EXE as a child with the given arguments and only the given
 * environment. Its standard input comes from /dev/null, and its standard output and error go into
 * pipes. Two reader threads drain those pipes into strings under mu_ and signal cv_ after each
 * chunk, so waitText can block until a condition holds or both pipes have closed. wait polls
 * waitpid and joins the readers after reaping, so the captured output is complete. The destructor
 * kills and reaps a child that was never reaped before it joins.
 */
#include "testutil_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/udp_socket.h"

namespace orvitane::maintest {

Process::Process(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the pipe descriptors out of the child except where they are duplicated onto 1
  // and 2, since those copies lose the flag. A failure here aborts the whole test program.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  // argv[0] is the executable path. argv only points into the strings held by argStore, so
  // argStore must outlive posix_spawn.
  std::vector<std::string> argStore = {ORVITANE_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  // The map yields "NAME=value" entries in name order; nothing from the parent's environment is
  // passed on.
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, ORVITANE_EXE, &actions, nullptr, argv.data(), envp.data());
  // The parent then closes its own write ends. Otherwise read would never return 0 after the child
  // exits, and the readers would never finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) std::abort();
  pid_ = pid;
  // Each reader owns its read end and closes it itself; the threads capture this, so both are
  // joined before the object goes away.
  outReader_ = std::thread([this, fd = outPipe[0]] { readLoop(fd, &out_); });
  errReader_ = std::thread([this, fd = errPipe[0]] { readLoop(fd, &err_); });
}

Process::~Process() {
  // An unreaped child gets SIGKILL and is reaped with the default deadline before the readers are
  // joined.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Process::readLoop(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // The loop ends on end-of-file and also on any read error.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    into->append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  // readersLeft_ starts at 2; when it reaches 0 both pipes are done and no more text can arrive.
  --readersLeft_;
  cv_.notify_all();
}

bool Process::waitText(const std::string& which,
                       const std::function<bool(const std::string&)>& cond,
                       std::chrono::seconds deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // Any value other than "out" selects standard error.
  const std::string& text = which == "out" ? out_ : err_;
  // The final cond(text) separates success from an early wakeup caused by both pipes closing. For
  // example, if the child exits without printing the wanted line, the call returns false at once
  // rather than after the deadline.
  return cv_.wait_for(lock, deadline, [&] { return cond(text) || readersLeft_ == 0; }) &&
         cond(text);
}

bool Process::waitStdout(const std::function<bool(const std::string&)>& cond,
                         std::chrono::seconds deadline) {
  return waitText("out", cond, deadline);
}

bool Process::waitStderr(const std::function<bool(const std::string&)>& cond,
                         std::chrono::seconds deadline) {
  return waitText("err", cond, deadline);
}

std::string Process::out() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string Process::err() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

void Process::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

int Process::wait(std::chrono::seconds deadline) {
  // Once reaped, repeated calls return the stored status.
  if (reaped_) return status_;
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A child killed by SIGKILL (9) reports 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // On timeout the child stays unreaped, so a later wait or the destructor tries again.
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The output is complete once both pipes reached their end.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  return status_;
}

}  // namespace orvitane::maintest
