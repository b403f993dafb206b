/*
 * Runs the SMTP peers used by the mail tests. ScriptedSmtp binds a listening socket in its
 * constructor, reads back the port the system chose, and starts a thread that accepts a single
 * client. That thread answers each line from the overrides or from built-in defaults and records
 * every line under the mutex. Received joins the thread before copying the record, so it blocks
 * until the client closes or the accept wait runs out. AioSmtpd turns its options into arguments
 * for a Python script run through ScriptServer, and reads accepted messages back from the record
 * file.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alert/testutil_mail.h"

namespace orvitane::alert::mailtest {

namespace {

using namespace std::chrono_literals;

// Generous: the machine is shared and sanitizers slow everything down.
constexpr auto kStartLimit = 60s;

// Reads one line (without CR LF) from fd; false at the end of the stream or on `stop`.
bool readLine(int fd, std::string& buf, std::string& line, const std::atomic<bool>& stop) {
  // Lines already buffered are returned before any new poll, so one recv that carries several
  // commands yields them one per call.
  for (;;) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    // The 50 ms timeout bounds how long a set stop flag goes unnoticed; stop is checked even when
    // data is ready, and a timeout or poll error just loops.
    int rc = ::poll(&p, 1, 50);
    if (stop.load()) return false;
    if (rc <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A closed peer or a recv error ends the stream, and any partial line left in buf is dropped.
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; a failed send
    // abandons the rest of the reply without a report.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string defaultReply(const std::string& line) {
  // Prefixes are tried in order, so DATA-END must stay ahead of DATA, which would otherwise match
  // it first.
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"EHLO", "250-scripted greets you\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n"},
      {"HELO", "250 scripted\r\n"},
      {"AUTH", "235 2.7.0 authenticated\r\n"},
      {"MAIL", "250 2.1.0 ok\r\n"},
      {"RCPT", "250 2.1.5 ok\r\n"},
      {"DATA-END", "250 2.0.0 queued\r\n"},
      {"DATA", "354 end with <CRLF>.<CRLF>\r\n"},
      {"QUIT", "221 2.0.0 bye\r\n"},
  };
  for (const auto& [prefix, reply] : kDefaults) {
    if (line.rfind(prefix, 0) == 0) return reply;
  }
  return "500 5.5.1 unknown command\r\n";
}

}  // namespace

ScriptedSmtp::ScriptedSmtp(Options opts) : opts_(std::move(opts)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, opts_.bindAddr.c_str(), &sa.sin_addr) != 1) {
    throw std::runtime_error("bad bind address");
  }
  // The zeroed sin_port asks the kernel for a free port, and getsockname below reads the chosen
  // one back.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 4) != 0) {
    // errno is saved before close, which could overwrite it.
    int err = errno;
    ::close(listenFd_);
    throw std::runtime_error(std::string("bind/listen: ") + std::strerror(err));
  }
  socklen_t len = sizeof sa;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // The thread starts last, after port_ and the socket are ready, because run uses both.
  thread_ = std::thread([this] { run(); });
}

ScriptedSmtp::~ScriptedSmtp() {
  // The stop flag is set before the join, so a thread still polling for a client or a line exits
  // within one 50 ms poll.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

std::vector<std::string> ScriptedSmtp::Received() {
  if (thread_.joinable()) thread_.join();
  MutexLock l(mu_);
  return received_;
}

bool ScriptedSmtp::Connected() {
  MutexLock l(mu_);
  return connected_;
}

void ScriptedSmtp::record(std::string line) {
  MutexLock l(mu_);
  received_.push_back(std::move(line));
}

void ScriptedSmtp::run() {
  // Waits for the one client; the destructor's stop, or a test that never connects, ends
  // the wait.
  auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (!stop_.load() && std::chrono::steady_clock::now() < until) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Only the first accepted client is served; the return below ends the thread, so later
    // connections are never answered.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      MutexLock l(mu_);
      connected_ = true;
    }
    serve(fd);
    ::close(fd);
    return;
  }
}

// Overrides win over defaults, first match first; a kSilent override returns an empty reply, which
// serve then never sends.
std::string ScriptedSmtp::replyFor(const std::string& line) const {
  for (const auto& [prefix, reply] : opts_.overrides) {
    if (line.rfind(prefix, 0) == 0) return reply;
  }
  return defaultReply(line);
}

void ScriptedSmtp::serve(int fd) {
  if (opts_.greet) sendAll(fd, opts_.greeting);
  std::string buf;
  std::string line;
  bool inData = false;
  while (readLine(fd, buf, line, stop_)) {
    record(line);
    std::string reply;
    if (inData) {
      // Data lines are recorded as sent, dot-stuffing included, but get no answer until the lone
      // dot, which is answered through the DATA-END key.
      if (line != ".") continue;
      inData = false;
      reply = replyFor("DATA-END");
    } else {
      reply = replyFor(line);
      // Only an exact DATA command whose reply starts with 354 enters data mode, so an override
      // that rejects DATA keeps the peer reading commands.
      if (line == "DATA" && reply.rfind("354", 0) == 0) inData = true;
    }
    if (!reply.empty()) sendAll(fd, reply);
  }
}

namespace {

std::vector<std::string> aiosmtpdArgs(const AioSmtpd::Options& opts, const std::string& recordFile) {
  std::vector<std::string> args = {"--mode", opts.mode, "--bind", opts.bindAddr, "--record",
                                   recordFile};
  // Cert and key are passed as a pair and keyed on cert alone; user and password likewise on user.
  if (!opts.cert.empty()) args.insert(args.end(), {"--cert", opts.cert, "--key", opts.key});
  if (!opts.user.empty()) args.insert(args.end(), {"--user", opts.user, "--password", opts.password});
  return args;
}

}  // namespace

AioSmtpd::AioSmtpd(Options opts, const std::string& recordFile)
    : recordFile_(recordFile),
      server_(std::string(ORVITANE_SOURCE_DIR) + "/tests/alert/smtp_server.py",
              aiosmtpdArgs(opts, recordFile)) {}

AioSmtpd::~AioSmtpd() = default;

std::vector<std::string> AioSmtpd::Records() const {
  return testsupport::RecordLines(recordFile_);
}

}  // namespace orvitane::alert::mailtest
