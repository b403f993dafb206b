// Helpers for the mail tests: the throwaway certificates of support/test_certs.h, a scripted
// SMTP peer on a loopback address and the aiosmtpd server run as a child process.
// Each helper belongs to the test that made it; the scripted peer's thread only shares
// its record, which is guarded.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "support/script_server.h"
#include "support/test_certs.h"

namespace orvitane::alert::mailtest {

using testsupport::MakeTestCerts;
using testsupport::TestCerts;

// A scripted SMTP peer that takes one connection on `bindAddr` with a system-chosen port.
// It greets, answers each command with the first override whose prefix matches the line,
// or with a default answer of a well-behaved server, and takes the message after DATA.
class ScriptedSmtp {
 public:
  // An override reply that means "do not answer at all".
  static constexpr const char* kSilent = "";

  struct Options {
    std::string bindAddr = "127.0.0.1";
    bool greet = true;
    std::string greeting = "220 scripted ESMTP\r\n";
    // (line prefix, reply with CR LF); "DATA-END" matches the end of the message.
    std::vector<std::pair<std::string, std::string>> overrides{};
  };

  explicit ScriptedSmtp(Options opts);
  ~ScriptedSmtp();
  ScriptedSmtp(const ScriptedSmtp&) = delete;
  ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

  uint16_t Port() const { return port_; }
  // Waits until the peer has finished (the client closed), then gives what it received:
  // every command line and every data line as sent on the wire, without CR LF.
  std::vector<std::string> Received();
  bool Connected();

 private:
  void run();
  void serve(int fd);
  std::string replyFor(const std::string& line) const;
  void record(std::string line) EXCLUDES(mu_);

  Options opts_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  Mutex mu_;
  std::vector<std::string> received_ GUARDED_BY(mu_);
  bool connected_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// Debian's aiosmtpd (with /usr/bin/python3) on a loopback address, run as a child process.
// Each accepted message becomes one JSON line in the record file.
class AioSmtpd {
 public:
  struct Options {
    std::string mode = "plain";  // "plain", "starttls" or "implicit"
    std::string bindAddr = "127.0.0.1";
    std::string cert{}, key{};       // for "starttls" and "implicit"
    std::string user{}, password{};  // AUTH PLAIN is offered when user is set
  };
  AioSmtpd(Options opts, const std::string& recordFile);
  ~AioSmtpd();
  AioSmtpd(const AioSmtpd&) = delete;
  AioSmtpd& operator=(const AioSmtpd&) = delete;

  // Empty when the server could not be started.
  const std::string& StartError() const { return server_.StartError(); }
  uint16_t Port() const { return server_.Port(); }
  // The JSON lines recorded so far.
  std::vector<std::string> Records() const;

 private:
  std::string recordFile_;
  testsupport::ScriptServer server_;
};

}  // namespace orvitane::alert::mailtest
