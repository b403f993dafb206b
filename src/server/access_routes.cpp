// The access routes: the password and the token for other computers, set at the machine
// itself or from a logged-in browser, and logging browsers in and out.
#include <fmt/format.h>

#include "common/base64.h"
#include "server/internal/access_gate.h"
#include "server/internal/credentials.h"
#include "server/internal/json_io.h"
#include "server/internal/request_records.h"
#include "server/server.h"

namespace orvitane::server {

namespace {

void writeOk(Response& res) { WriteJSON(res, 200, Json{{"ok", true}}); }

}  // namespace

// Answers with the switch state and whether a token exists, plus the caller's own view: remote or
// not, logged in or not, and whether it came over TLS.
void Server::handleAccessInfo(const Request& req, const Caller& caller, Response& res) const {
  Json body = Json::object();
  body["remoteAccess"] = app_.RemoteAccessEnabled();
  body["tokenSet"] = app_.AccessTokenSet();
  body["remote"] = caller.remote;
  body["session"] = !caller.session.empty();
  body["secure"] = req.secure;
  WriteJSON(res, 200, body);
}

void Server::handleSetAccess(const Request& req, const Caller& caller, Response& res) const {
  PasswordRequest body;
  if (!DecodeJSON(res, req, [&](std::string_view text) { return DecodeJson(text, body); })) {
    return;
  }
  // The password is wiped right after use, whether setting it succeeded or failed.
  Error err = app_.SetAccessPassword(body.Password);
  SecureWipe(body.Password);
  if (!err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  // Whoever knew the old password is out; the browser that changed it stays in.
  if (caller.session.empty()) {
    // Without a session every session is closed; with one, every session except the caller's is
    // closed.
    gate_->sessions().CloseAll();
  } else {
    gate_->sessions().CloseAllBut(caller.session);
  }
  writeOk(res);
}

void Server::handleClearAccess(const Request& req, const Caller&, Response& res) const {
  // Clearing access closes all sessions, the caller's included, so its cookie is expired too.
  if (Error err = app_.ClearAccess(); !err.ok()) {
    WriteError(res, 500, err.message());
    return;
  }
  gate_->sessions().CloseAll();
  res.headers.Set("Set-Cookie", ExpiredSessionCookie(req.secure));
  writeOk(res);
}

void Server::handleNewToken(const Request&, const Caller&, Response& res) const {
  Result<std::string> token = app_.NewAccessToken();
  if (!token.ok()) {
    // A token refused because remote access is off is the client's mistake (400); any other
    // failure is 500.
    WriteError(res, token.error().Is(app::kErrRemoteAccessOff) ? 400 : 500, token.error().message());
    return;
  }
  WriteJSON(res, 200, Json{{"token", *token}});
}

void Server::handleLogin(const Request& req, const Caller&, Response& res) const {
  // The limiter is checked before the body is decoded, so a blocked peer's password is never
  // tested.
  if (!gate_->MayTry(req.peer, res)) return;
  PasswordRequest body;
  if (!DecodeJSON(res, req, [&](std::string_view text) { return DecodeJson(text, body); })) {
    return;
  }
  const bool right = app_.CheckAccessPassword(body.Password);
  SecureWipe(body.Password);
  if (!right) {
    // Only a wrong password counts against the peer; a body that fails to decode, or a session
    // that cannot be opened, does not.
    gate_->Failed(req.peer, "Passwort");
    WriteError(res, 401, kErrLoginFailed);
    return;
  }
  Result<std::string> session = gate_->sessions().Open();
  if (!session.ok()) {
    WriteError(res, 500, session.error().message());
    return;
  }
  app_.Log(Level::Info, fmt::format("Anmeldung von {}", req.peer));
  res.headers.Set("Set-Cookie", SessionCookie(*session, req.secure));
  writeOk(res);
}

// The cookie is expired even without a live session, so a browser holding a stale cookie drops it.
void Server::handleLogout(const Request& req, const Caller& caller, Response& res) const {
  if (!caller.session.empty()) {
    gate_->sessions().Close(caller.session);
    app_.Log(Level::Info, fmt::format("Abmeldung von {}", req.peer));
  }
  res.headers.Set("Set-Cookie", ExpiredSessionCookie(req.secure));
  writeOk(res);
}

}  // namespace orvitane::server
