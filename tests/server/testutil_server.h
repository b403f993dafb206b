// Helpers for the HTTP tests: a private HOME for the whole test program, an application
// with fake sound and mail outputs served on 127.0.0.1 with a port the system chooses, a
// server over a handler of the test's own, and a raw TCP exchange for requests that no
// well-behaved client sends.
#pragma once

#include "support/files.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "common/error.h"
#include "server/http_server.h"
#include "server/server.h"
#include "server/http_client.h"
#include "support/temp_dir.h"

namespace orvitane::server::testing {

// Shared with the other test programs.
using testsupport::fileExists;
using testsupport::freeUdpPort;
using testsupport::readFile;
using testsupport::writeFile;

// Records the sounds and mails the application asks for; thread-safe.
struct Recorder {
  std::vector<std::string> tests() const;
  std::vector<config::MailConfig> mails() const;
  void setTestResult(Error err);

  mutable std::mutex mu;
  std::vector<std::string> testCalls;
  std::vector<config::MailConfig> mailCalls;
  Error testResult;  // what the sound test returns; set with setTestResult
};

// An application over dir/config.json served by the real HTTP server.
class ApiServer {
 public:
  // configJson, when not empty, is written to the configuration file first; tweak may
  // change the HTTP server's settings before it serves.
  explicit ApiServer(const testsupport::TempDir& dir, const std::string& configJson = "",
                     const std::function<void(HttpServer::Options&)>& tweak = {},
                     Server::Options serverOptions = {});
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A client whose connections come from `source` (a loopback address) when one is given.
  std::unique_ptr<httpclient::Client> client(const std::string& source = "") const;
  app::App& app() { return *app_; }
  Recorder& rec() { return *rec_; }
  HttpServer& http() { return *http_; }
  std::string configPath() const { return configPath_; }
  // Stops serving (also done by the destructor).
  void Close();

 private:
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::string configPath_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<Server> api_;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
  std::thread serving_;
};

// A server over a handler of the test's own, serving on its own thread until destroyed.
class HandlerServer {
 public:
  explicit HandlerServer(HttpHandler handler, HttpServer::Options options = {})
      : http_(std::move(handler), std::move(options)) {
    Result<std::string> bound = http_.Listen("127.0.0.1:0");
    if (!bound.ok()) std::abort();
    port_ = std::stoi(bound->substr(bound->rfind(':') + 1));
    serving_ = std::jthread([this] { served_ = http_.Serve(); });
  }
  ~HandlerServer() { http_.Close(); }

  int port() const { return port_; }
  HttpServer& http() { return http_; }
  // Waits for Serve to return and gives its result.
  Error Wait() {
    serving_.join();
    return served_;
  }

 private:
  HttpServer http_;
  int port_ = 0;
  Error served_;
  std::jthread serving_;  // last: joined before the server goes
};

// Sends raw bytes to 127.0.0.1:port and reads until the server closes the connection
// (or 30 s pass). Returns everything received.
std::string rawExchange(int port, const std::string& request);

// The number of HTTP answers (status lines) in a raw reply.
int countAnswers(const std::string& reply);

}  // namespace orvitane::server::testing
