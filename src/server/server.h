// The local HTTP API over the application object: ten JSON routes under /api/, the three
// page files under /, and 404 in plain text for everything else, whatever its method.
// Every answer carries the protective headers (Cache-Control: no-store, nosniff,
// X-Frame-Options: DENY, Referrer-Policy: no-referrer); requests from foreign hosts or
// origins are refused (guard.h).
// Thread-safety: read-only after construction; the handlers run on the HTTP server's worker
// threads at once and serialise nothing themselves (the application does).
#pragma once

#include <httplib.h>

#include <string_view>

#include "app/app.h"

namespace orvitane::server {

class Server {
 public:
  // The application is shared, not owned; it must outlive the HTTP server.
  explicit Server(app::App& app);

  // Installs the checks, the routes and the protective headers on the HTTP server.
  void Install(httplib::Server& http) const;

 private:
  using Handler = void (Server::*)(const httplib::Request&, httplib::Response&,
                                   const httplib::ContentReader*) const;
  struct Route {
    std::string_view method;
    std::string_view path;
    Handler handler;
    bool readsBody;  // otherwise the body is drained unread
  };
  static const Route kRoutes[];

  // Every request comes here; reader is null for methods without a body.
  void serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader) const;

  void handleState(const httplib::Request&, httplib::Response&,
                   const httplib::ContentReader*) const;
  void handleConfig(const httplib::Request&, httplib::Response&,
                    const httplib::ContentReader*) const;
  void handleStart(const httplib::Request&, httplib::Response&,
                   const httplib::ContentReader*) const;
  void handleStop(const httplib::Request&, httplib::Response&,
                  const httplib::ContentReader*) const;
  void handleSlaveAlerts(const httplib::Request&, httplib::Response&,
                         const httplib::ContentReader*) const;
  void handleTestAudio(const httplib::Request&, httplib::Response&,
                       const httplib::ContentReader*) const;
  void handleTestMail(const httplib::Request&, httplib::Response&,
                      const httplib::ContentReader*) const;
  void handleUploadAudio(const httplib::Request&, httplib::Response&,
                         const httplib::ContentReader*) const;
  void handleDeleteAudio(const httplib::Request&, httplib::Response&,
                         const httplib::ContentReader*) const;
  void handleClearLogs(const httplib::Request&, httplib::Response&,
                       const httplib::ContentReader*) const;

  // The state body, taken after the route's operation.
  void writeState(httplib::Response& res) const;

  app::App& app_;
};

// The page files under "/": "/" gives index.html, every other file its own name; the
// content type follows the extension. Anything else gives 404 in plain text.
void ServeStatic(const httplib::Request& req, httplib::Response& res);
// The plain-text 404 answer.
void WriteNotFound(httplib::Response& res);

}  // namespace orvitane::server
