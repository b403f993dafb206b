/*
 * Builds the fixtures the HTTP tests share. ApiServer creates an application over a configuration
 * file in a temporary directory and gives it fake outputs: sound tests and mails are appended to a
 * shared Recorder under its mutex, and alarms do nothing. It then serves the application's handler
 * through an HttpServer on a loopback port the system picks, from a background thread. On
 * teardown, serving stops and that thread is joined before the application is stopped. rawExchange
 * is a plain socket round trip for hand-made requests, and countAnswers counts the status lines in
 * what came back.
 */
#include "testutil_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/udp_socket.h"
#include "support/private_home.h"

namespace orvitane::server::testing {

namespace {

// The whole test program runs with a private home, so that nothing touches the real one.
const testsupport::PrivateHome privateHome("orvitane-server-home-");

}  // namespace

// Returns a copy taken under the lock, so a test can inspect it while server threads keep
// appending.
std::vector<std::string> Recorder::tests() const {
  std::lock_guard<std::mutex> lock(mu);
  return testCalls;
}

std::vector<config::MailConfig> Recorder::mails() const {
  std::lock_guard<std::mutex> lock(mu);
  return mailCalls;
}

void Recorder::setTestResult(Error err) {
  std::lock_guard<std::mutex> lock(mu);
  testResult = std::move(err);
}

ApiServer::ApiServer(const testsupport::TempDir& dir, const std::string& configJson,
                     const std::function<void(HttpServer::Options&)>& tweak,
                     Server::Options serverOptions)
    : configPath_(dir.File("config.json")) {
  // With an empty configJson nothing is written, and the application finds whatever the directory
  // already holds.
  if (!configJson.empty()) writeFile(configPath_, configJson);
  app::Options opts;
  opts.configPath = configPath_;
  opts.historyDir = dir.File("history");
  // Application output is dropped so that it does not clutter the test log.
  opts.out = [](std::string_view) {};
  // The lambdas below capture their own copy of the shared pointer, so the recorder lives as long
  // as the application holds them.
  std::shared_ptr<Recorder> rec = rec_;
  opts.outputs.alarm = [](const std::string&) { return Error(); };
  opts.outputs.test = [rec](const std::string& file) {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->testCalls.push_back(file);
    // The result is copied under the same lock, so a later setTestResult changes only later calls.
    return rec->testResult;
  };
  opts.outputs.sendMail = [rec](const config::MailConfig& cfg, const std::string&,
                                const std::string&) {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->mailCalls.push_back(cfg);
    return Error();
  };
  // A fixed address and host name keep answers independent of the machine's network.
  opts.detectLocal = [] { return app::LocalInfo{{"192.0.2.7"}, "testhost"}; };
  auto created = app::App::New(std::move(opts));
  // A constructor cannot return an error, so a failed application ends the test program.
  if (!created.ok()) std::abort();
  app_ = std::move(*created);
  api_ = std::make_unique<Server>(*app_, std::move(serverOptions));
  HttpServer::Options options;
  if (tweak) tweak(options);
  http_ = std::make_unique<HttpServer>(api_->Handler(), std::move(options));
  // Port 0 lets the system choose a free port. The bound address comes back as text.
  Result<std::string> bound = http_->Listen("127.0.0.1:0");
  if (!bound.ok()) std::abort();
  port_ = std::stoi(bound->substr(bound->rfind(':') + 1));
  serving_ = std::thread([this] { (void)http_->Serve(); });
}

ApiServer::~ApiServer() {
  // Serving stops first, so no request reaches the application while it is stopping.
  Close();
  app_->Stop();
}

void ApiServer::Close() {
  http_->Close();
  // When Close is called by the test and again by the destructor, the joinable check skips the
  // second join.
  if (serving_.joinable()) serving_.join();
}

std::unique_ptr<httpclient::Client> ApiServer::client(const std::string& source) const {
  auto c = std::make_unique<httpclient::Client>("127.0.0.1", port_);
  c->set_source(source);
  c->set_read_timeout(60);
  c->set_write_timeout(60);
  return c;
}

std::string rawExchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // The 30 s receive timeout ends the read loop even when the server never closes. recv then
  // returns -1.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  // If the connection fails, the empty string is returned.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      // MSG_NOSIGNAL makes a send to a peer that has already closed fail with an error instead of
      // raising SIGPIPE, which would end the test program.
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // 0 means the server closed, and a negative value means a timeout or an error. Either way,
      // what arrived so far is kept.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// Counts every occurrence of "HTTP/1.1 ", including any inside bodies. Two pipelined answers give
// 2.
int countAnswers(const std::string& reply) {
  int n = 0;
  for (size_t pos = reply.find("HTTP/1.1 "); pos != std::string::npos;
       pos = reply.find("HTTP/1.1 ", pos + 1)) {
    ++n;
  }
  return n;
}

}  // namespace orvitane::server::testing
