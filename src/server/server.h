// The local HTTP API over the application object: the JSON routes under /api/ (the history
// and availability, the mutes and acknowledgements among them), GET /metrics for Prometheus when the configuration switches
// it on, the page files under /, and 404 in plain text for everything else, whatever
// its method. Clients from other computers pass the access gate first (access_gate.h);
// the access routes set the password and the token and log browsers in and out.
// Every answer carries the protective headers (Cache-Control: no-store, nosniff,
// X-Frame-Options: DENY, Referrer-Policy: no-referrer); requests from foreign hosts or
// origins are refused (guard.h).
// Thread-safety: read-only after construction; the handler runs on many connection threads
// at once and serialises nothing itself (the application does).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/app.h"
#include "common/clock.h"
#include "server/http_message.h"

namespace orvitane::server {

class AccessGate;
struct Caller;

class Server {
 public:
  struct Options {
    // A certificate is given: remote clients are served over HTTPS only.
    bool httpsForRemote = false;
    // The clock of sessions and the login limit, for tests; unset: the monotonic clock.
    std::function<MonoTime()> now;
  };

  // The application is shared, not owned; it must outlive the HTTP server. Which loopback
  // addresses count as remote comes from the environment (remote.h).
  explicit Server(app::App& app) : Server(app, Options()) {}
  Server(app::App& app, Options options);
  ~Server();

  // The handler for every request: checks, routes and protective headers. It refers to
  // this Server, which must outlive it.
  HttpHandler Handler() const;

 private:
  using Route = void (Server::*)(const Request&, Response&) const;
  struct RouteEntry {
    std::string_view method;
    std::string_view path;
    Route handler;
  };
  static const RouteEntry kRoutes[];
  // The routes that need to know who calls.
  using AccessRoute = void (Server::*)(const Request&, const Caller&, Response&) const;
  struct AccessRouteEntry {
    std::string_view method;
    std::string_view path;
    AccessRoute handler;
  };
  static const AccessRouteEntry kAccessRoutes[];

  void serve(const Request& req, Response& res) const;

  void handleState(const Request&, Response&) const;
  void handleConfig(const Request&, Response&) const;
  void handleStart(const Request&, Response&) const;
  void handleStop(const Request&, Response&) const;
  void handleSlaveAlerts(const Request&, Response&) const;
  void handleTestAudio(const Request&, Response&) const;
  void handleTestMail(const Request&, Response&) const;
  void handleTestPush(const Request&, Response&) const;
  void handleUploadAudio(const Request&, Response&) const;
  void handleDeleteAudio(const Request&, Response&) const;
  void handleClearLogs(const Request&, Response&) const;
  void handleHistory(const Request&, Response&) const;
  void handleAvailability(const Request&, Response&) const;
  void handleMetrics(const Request&, Response&) const;
  void handleMute(const Request&, Response&) const;
  void handleUnmute(const Request&, Response&) const;

  void handleAccessInfo(const Request&, const Caller&, Response&) const;
  void handleSetAccess(const Request&, const Caller&, Response&) const;
  void handleClearAccess(const Request&, const Caller&, Response&) const;
  void handleNewToken(const Request&, const Caller&, Response&) const;
  void handleLogin(const Request&, const Caller&, Response&) const;
  void handleLogout(const Request&, const Caller&, Response&) const;
  void handleAck(const Request&, const Caller&, Response&) const;

  // The state body, taken after the route's operation.
  void writeState(Response& res) const;

  app::App& app_;
  const std::unique_ptr<AccessGate> gate_;
};

// The page files under "/": "/" gives index.html, every other file its own name; the
// content type follows the extension. Anything else gives 404 in plain text.
void ServeStatic(const Request& req, Response& res);
// Answers with the embedded file of that name and the given status; false when there is none.
bool WritePageFile(Response& res, int status, std::string_view name);
// The plain-text 404 answer.
void WriteNotFound(Response& res);

}  // namespace orvitane::server
