#include "server/server.h"

#include <exception>
#include <optional>
#include <string>

#include "config/config.h"
#include "server/connection.h"
#include "server/guard.h"
#include "server/json_io.h"
#include "server/request_body.h"
#include "server/request_records.h"

namespace orvitane::server {

namespace {

// Any path, including ones with line breaks decoded from %0A.
constexpr const char* kAnyPath = R"([\s\S]*)";
// The sound test reads at most this much of its body.
constexpr size_t kMaxAudioTestBody = 64 << 10;

bool carriesBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

void setHeader(httplib::Response& res, const char* name, const char* value) {
  res.headers.erase(name);
  res.headers.emplace(name, value);
}

// Reads and drops the body so that the connection stays usable.
void drain(const httplib::Request& req, const httplib::ContentReader* reader) {
  if (reader != nullptr) (void)ReadBody(req, *reader, 0);
}

}  // namespace

const Server::Route Server::kRoutes[] = {
    {"GET", "/api/state", &Server::handleState, false},
    {"POST", "/api/config", &Server::handleConfig, true},
    {"POST", "/api/start", &Server::handleStart, false},
    {"POST", "/api/stop", &Server::handleStop, false},
    {"POST", "/api/master/alerts", &Server::handleSlaveAlerts, true},
    {"POST", "/api/test/audio", &Server::handleTestAudio, true},
    {"POST", "/api/test/mail", &Server::handleTestMail, true},
    {"POST", "/api/audio", &Server::handleUploadAudio, true},
    {"DELETE", "/api/audio", &Server::handleDeleteAudio, false},
    {"DELETE", "/api/logs", &Server::handleClearLogs, false},
};

Server::Server(app::App& app) : app_(app) {}

void Server::Install(httplib::Server& http) const {
  // Every request passes here first. Methods that may carry a body go on to the body
  // handlers below, which can read it; all others are answered here.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (Connection* c = Connection::Current()) c->BeginHandler();
    if (carriesBody(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    // A body on such a method is never read: its bytes must not become the next request.
    if (Declared(req).kind != BodyKind::kNone) CloseAfterAnswer();
    serve(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { serve(req, res, &reader); };
  http.Post(kAnyPath, withBody);
  http.Put(kAnyPath, withBody);
  http.Patch(kAnyPath, withBody);
  http.Delete(kAnyPath, withBody);

  // The protective headers go on every answer, the server's own error answers included.
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    setHeader(res, "Cache-Control", "no-store");
    setHeader(res, "X-Content-Type-Options", "nosniff");
    setHeader(res, "X-Frame-Options", "DENY");
    setHeader(res, "Referrer-Policy", "no-referrer");
    AnnounceClose(res);
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // The body may be half read: the connection cannot carry another request.
        CloseAfterAnswer();
        WriteError(res, 500, "interner Fehler");
      });
}

void Server::serve(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader) const {
  std::optional<std::string_view> host = header(req, "Host");
  if (!HostAllowed(host)) {
    drain(req, reader);
    WriteError(res, 403, kErrBadHost);
    return;
  }
  if (!OriginAllowed(req.method, header(req, "Origin"), host)) {
    drain(req, reader);
    WriteError(res, 403, kErrForeignOrigin);
    return;
  }
  std::string_view method = req.method == "HEAD" ? std::string_view("GET") : req.method;
  for (const Route& r : kRoutes) {
    if (r.method == method && r.path == req.path) {
      if (!r.readsBody) drain(req, reader);
      (this->*r.handler)(req, res, reader);
      return;
    }
  }
  drain(req, reader);
  ServeStatic(req, res);
}

void Server::writeState(httplib::Response& res) const { WriteJSON(res, 200, app_.State().ToJson()); }

void Server::handleState(const httplib::Request&, httplib::Response& res,
                         const httplib::ContentReader*) const {
  writeState(res);
}

void Server::handleConfig(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader) const {
  // An empty record: a missing key stays at its zero value, and validation refuses it.
  config::Config next;
  if (!DecodeJSON(res, req, *reader, [&](std::string_view text) {
        return config::DecodeJson(text, next, /*allowTrailing=*/true);
      })) {
    return;
  }
  if (Error err = app_.UpdateConfig(std::move(next)); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  writeState(res);
}

void Server::handleStart(const httplib::Request&, httplib::Response& res,
                         const httplib::ContentReader*) const {
  if (Error err = app_.Start(); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  writeState(res);
}

void Server::handleStop(const httplib::Request&, httplib::Response& res,
                        const httplib::ContentReader*) const {
  app_.Stop();
  writeState(res);
}

void Server::handleSlaveAlerts(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader* reader) const {
  SlaveAlertsRequest body;
  if (!DecodeJSON(res, req, *reader,
                  [&](std::string_view text) { return DecodeJson(text, body); })) {
    return;
  }
  if (!body.Enabled) {
    WriteError(res, 400, "enabled fehlt");
    return;
  }
  if (Error err = app_.SetSlaveAlerts(body.Key, *body.Enabled); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  writeState(res);
}

void Server::handleTestAudio(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) const {
  AudioTestRequest body;
  // Only a body of declared length is looked at, and only its first 64 KiB; a broken one
  // simply names no file.
  DeclaredBody declared = Declared(req);
  BodyRead read = ReadBody(req, *reader, declared.kind == BodyKind::kLength ? kMaxAudioTestBody : 0);
  if (declared.kind == BodyKind::kLength && DecodeJson(read.data, body)) body = AudioTestRequest{};
  if (Error err = app_.TestAudio(body.File); !err.ok()) {
    WriteError(res, 500, err.message());
    return;
  }
  WriteJSON(res, 200, Json{{"ok", true}});
}

void Server::handleTestMail(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader* reader) const {
  config::MailConfig mail;
  if (!DecodeJSON(res, req, *reader, [&](std::string_view text) {
        return config::DecodeJson(text, mail, /*allowTrailing=*/true);
      })) {
    return;
  }
  if (Error err = app_.TestMail(std::move(mail)); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  WriteJSON(res, 200, Json{{"ok", true}});
}

void Server::handleDeleteAudio(const httplib::Request&, httplib::Response& res,
                               const httplib::ContentReader*) const {
  if (Error err = app_.ClearAlarmAudio(); !err.ok()) {
    WriteError(res, 500, err.message());
    return;
  }
  writeState(res);
}

void Server::handleClearLogs(const httplib::Request&, httplib::Response& res,
                             const httplib::ContentReader*) const {
  app_.ClearLogs();
  writeState(res);
}

}  // namespace orvitane::server
