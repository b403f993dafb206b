// Runs the built program as a child process with a private environment (temporary HOME and
// XDG folders, a PATH of our choosing) and collects its standard output and error.
#pragma once

#include "support/files.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvitane::maintest {

// Shared with the other test programs.
using testsupport::fileExists;
using testsupport::freeUdpPort;
using testsupport::readFile;
using testsupport::writeFile;

class Process {
 public:
  // Starts the program with args; env holds the complete environment (name -> value).
  Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits (up to a generous deadline) until standard output satisfies cond.
  bool waitStdout(const std::function<bool(const std::string&)>& cond,
                  std::chrono::seconds deadline = std::chrono::seconds(60));
  bool waitStderr(const std::function<bool(const std::string&)>& cond,
                  std::chrono::seconds deadline = std::chrono::seconds(60));
  std::string out();
  std::string err();

  int pid() const { return pid_; }
  void signal(int sig);
  // Waits for the end; the exit status, or 128 + the signal number, or -1 after the deadline.
  int wait(std::chrono::seconds deadline = std::chrono::seconds(60));

 private:
  bool waitText(const std::string& which, const std::function<bool(const std::string&)>& cond,
                std::chrono::seconds deadline);
  void readLoop(int fd, std::string* into);

  int pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  int readersLeft_ = 2;
  std::thread outReader_;
  std::thread errReader_;
};

}  // namespace orvitane::maintest
