/*
 * Routes each request of the local API to a handler method. Handler wraps serve, which checks the
 * Host and Origin headers and lets the access gate admit the caller. It then looks up the method
 * and path in kAccessRoutes, whose handlers also get the Caller, and then in kRoutes, and falls
 * back to the embedded page files. Most changing routes let the application apply the change and
 * then answer with the whole state through writeState. An exception becomes a bare 500, and the
 * protective headers are set on every answer last.
 */
#include "server/server.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "config/config.h"
#include "server/internal/access_gate.h"
#include "server/internal/guard.h"
#include "server/internal/json_io.h"
#include "server/internal/metrics_text.h"
#include "server/internal/query.h"
#include "server/internal/request_body.h"
#include "server/internal/request_records.h"

namespace orvitane::server {

namespace {

// The sound test reads at most this much of its body.
constexpr size_t kMaxAudioTestBody = 64 << 10;
constexpr std::string_view kJsonType = "application/json; charset=utf-8";
// Entries of the history per answer: the default and the most.
constexpr int64_t kHistoryDefaultLimit = 200;
// The error text in handleHistory names this bound too, so the two must change together.
constexpr int64_t kHistoryMaxLimit = 1000;

}  // namespace

// Entries match only on exact method and exact path. The first match wins, and these are reached
// only after the gate has admitted the caller.
const Server::RouteEntry Server::kRoutes[] = {
    {"GET", "/api/state", &Server::handleState},
    {"POST", "/api/config", &Server::handleConfig},
    {"POST", "/api/start", &Server::handleStart},
    {"POST", "/api/stop", &Server::handleStop},
    {"POST", "/api/master/alerts", &Server::handleSlaveAlerts},
    {"POST", "/api/test/audio", &Server::handleTestAudio},
    {"POST", "/api/test/mail", &Server::handleTestMail},
    {"POST", "/api/test/push", &Server::handleTestPush},
    {"POST", "/api/audio", &Server::handleUploadAudio},
    {"DELETE", "/api/audio", &Server::handleDeleteAudio},
    {"DELETE", "/api/logs", &Server::handleClearLogs},
    {"POST", "/api/mute", &Server::handleMute},
    {"DELETE", "/api/mute", &Server::handleUnmute},
    {"GET", "/api/history", &Server::handleHistory},
    {"GET", "/api/availability", &Server::handleAvailability},
    {"GET", "/metrics", &Server::handleMetrics},
};

// These entries are searched before kRoutes, and their handlers receive the Caller that the gate
// returned.
const Server::AccessRouteEntry Server::kAccessRoutes[] = {
    {"GET", "/api/access", &Server::handleAccessInfo},
    {"POST", "/api/access", &Server::handleSetAccess},
    {"DELETE", "/api/access", &Server::handleClearAccess},
    {"POST", "/api/access/token", &Server::handleNewToken},
    {"POST", "/api/ack", &Server::handleAck},
    {"POST", "/api/login", &Server::handleLogin},
    {"POST", "/api/logout", &Server::handleLogout},
};

// The gate reads its remote policy from the environment once, here. The clock in options, if one
// is set, is moved into the gate.
Server::Server(app::App& app, Options options)
    : app_(app),
      gate_(std::make_unique<AccessGate>(app, RemotePolicy::FromEnvironment(),
                                         options.httpsForRemote, std::move(options.now))) {}

Server::~Server() = default;

HttpHandler Server::Handler() const {
  return [this](const Request& req, Response& res) {
    // JSON is preset only for GET under /api/, before routing, so a handler that sets its own
    // Content-Type replaces it.
    if (req.method == "GET" && req.path.starts_with("/api/")) {
      res.headers.Set("Content-Type", kJsonType);
    }
    try {
      serve(req, res);
    } catch (const std::exception&) {
      // The half-built response is thrown away, so that none of a handler's headers or partial
      // body goes out with the 500, the preset Content-Type included.
      res = Response{};
      WriteError(res, 500, "interner Fehler");
    }
    // Last, so that they replace whatever a handler set.
    SetProtectiveHeaders(res);
  };
}

void Server::serve(const Request& req, Response& res) const {
  std::optional<std::string_view> host = req.headers.Get("Host");
  // Host and Origin are checked before the gate, so a foreign host or origin is refused before any
  // access check runs.
  if (!HostAllowed(host)) {
    WriteError(res, 403, kErrBadHost);
    return;
  }
  if (!OriginAllowed(req.method, req.headers.Get("Origin"), host, req.secure)) {
    WriteError(res, 403, kErrForeignOrigin);
    return;
  }
  std::optional<Caller> caller = gate_->Admit(req, res);
  // When the gate returns no caller, the response stays as Admit left it.
  if (!caller) return;
  // HEAD is looked up as GET, so every GET route also answers HEAD. A known path asked for with
  // another method matches no entry and falls through to ServeStatic.
  std::string_view method = req.method == "HEAD" ? std::string_view("GET") : req.method;
  for (const AccessRouteEntry& r : kAccessRoutes) {
    if (r.method == method && r.path == req.path) {
      (this->*r.handler)(req, *caller, res);
      return;
    }
  }
  for (const RouteEntry& r : kRoutes) {
    if (r.method == method && r.path == req.path) {
      (this->*r.handler)(req, res);
      return;
    }
  }
  ServeStatic(req, res);
}

void Server::writeState(Response& res) const {
  const app::State state = app_.State();
  sys::BulkString text;
  // About 230 bytes per peer; one allocation instead of a doubling series.
  text.reserve(16384 + (state.Master ? state.Master->Peers.size() * 256 : 0));
  {
    // The block ends the writer's life before text is moved away, because the writer was given a
    // pointer to it.
    JsonWriter w(&text);
    state.WriteJson(w);
  }
  WriteJSONText(res, 200, std::move(text));
}

void Server::handleState(const Request&, Response& res) const {
  writeState(res);
}

void Server::handleConfig(const Request& req, Response& res) const {
  // An empty record: a missing key stays at its zero value, and validation refuses it.
  config::Config next;
  if (!DecodeJSON(res, req, [&](std::string_view text) {
        return config::DecodeJson(text, next, /*allowTrailing=*/true);
      })) {
    return;
  }
  // A configuration the application refuses gets 400 with its message, and no state is sent.
  if (Error err = app_.UpdateConfig(std::move(next)); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  writeState(res);
}

void Server::handleStart(const Request&, Response& res) const {
  if (Error err = app_.Start(); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  writeState(res);
}

void Server::handleStop(const Request&, Response& res) const {
  app_.Stop();
  writeState(res);
}

void Server::handleSlaveAlerts(const Request& req, Response& res) const {
  SlaveAlertsRequest body;
  if (!DecodeJSON(res, req,
                  [&](std::string_view text) { return DecodeJson(text, body); })) {
    return;
  }
  // Enabled is optional, so a missing field can be told apart from false.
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

void Server::handleTestAudio(const Request& req, Response& res) const {
  AudioTestRequest body;
  // Only a body of declared length is looked at, and only its first 64 KiB; a broken one
  // simply names no file.
  if (req.body->kind() == BodyKind::kLength) {
    BodyRead read = ReadBody(*req.body, kMaxAudioTestBody);
    if (!DecodeJson(read.data, body).ok()) body = AudioTestRequest{};
  }
  if (Error err = app_.TestAudio(body.File); !err.ok()) {
    WriteError(res, 500, err.message());
    return;
  }
  WriteJSON(res, 200, Json{{"ok", true}});
}

void Server::handleTestMail(const Request& req, Response& res) const {
  config::MailConfig mail;
  if (!DecodeJSON(res, req, [&](std::string_view text) {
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

void Server::handleTestPush(const Request& req, Response& res) const {
  config::PushTarget target;
  if (!DecodeJSON(res, req, [&](std::string_view text) {
        return config::DecodeJson(text, target, /*allowTrailing=*/true);
      })) {
    return;
  }
  if (Error err = app_.TestPush(std::move(target)); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  WriteJSON(res, 200, Json{{"ok", true}});
}

void Server::handleDeleteAudio(const Request&, Response& res) const {
  if (Error err = app_.ClearAlarmAudio(); !err.ok()) {
    WriteError(res, 500, err.message());
    return;
  }
  writeState(res);
}

void Server::handleClearLogs(const Request&, Response& res) const {
  app_.ClearLogs();
  writeState(res);
}

void Server::handleHistory(const Request& req, Response& res) const {
  Result<std::map<std::string, std::string>> query = ParseQuery(req.target);
  if (!query.ok()) {
    WriteError(res, 400, query.error().message());
    return;
  }
  std::string peer;
  int64_t since = 0;
  int64_t limit = kHistoryDefaultLimit;
  if (auto it = query->find("peer"); it != query->end()) peer = it->second;
  if (auto it = query->find("since"); it != query->end()) {
    // Text such as "-5" or "abc" gives 400. A missing since stays 0, the lowest value accepted.
    std::optional<int64_t> v = ParseBoundedInt(it->second, 0, INT64_MAX);
    if (!v) {
      WriteError(res, 400, "since muss eine Zeit in Unix-Millisekunden sein (ganze Zahl ab 0)");
      return;
    }
    since = *v;
  }
  if (auto it = query->find("limit"); it != query->end()) {
    // For example limit=0 or limit=1001 gives 400. Without the parameter, 200 is used.
    std::optional<int64_t> v = ParseBoundedInt(it->second, 1, kHistoryMaxLimit);
    if (!v) {
      WriteError(res, 400, "limit muss eine ganze Zahl von 1 bis 1000 sein");
      return;
    }
    limit = *v;
  }
  history::History& h = app_.History();
  // The revision first: an entry added meanwhile makes the page ask again, never miss it.
  const uint64_t revision = h.Revision();
  Json events = Json::array();
  // The cast cannot wrap, because limit was bounded to 1..1000 above.
  for (const history::Event& ev : h.Query(peer, since, static_cast<size_t>(limit))) {
    events.push_back(ev.ToJson());
  }
  Json body = Json::object();
  body["revision"] = revision;
  body["events"] = std::move(events);
  WriteJSON(res, 200, body);
}

void Server::handleAvailability(const Request&, Response& res) const {
  history::History& h = app_.History();
  // The revision is read before the data, as in handleHistory. Now is taken once, so every peer is
  // judged against the same instant, and that instant is returned as nowMs.
  const uint64_t revision = h.Revision();
  const int64_t now = h.NowMs();
  Json peers = Json::array();
  for (const history::PeerAvailability& p : h.Availability(now)) peers.push_back(p.ToJson());
  Json body = Json::object();
  body["revision"] = revision;
  body["nowMs"] = now;
  body["peers"] = std::move(peers);
  WriteJSON(res, 200, body);
}

void Server::handleMetrics(const Request&, Response& res) const {
  // Switched off, the route is not there at all.
  if (!app_.MetricsEnabled()) {
    WriteNotFound(res);
    return;
  }
  // The Content-Type is set here, since the JSON preset in Handler covers only paths under /api/.
  res.status = 200;
  res.headers.Set("Content-Type", kMetricsType);
  res.body = FormatMetrics(app_.CollectMetrics());
}

}  // namespace orvitane::server
