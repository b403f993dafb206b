/*
 * Decides for each request whether it may reach a handler, and writes the refusal into res when it
 * may not. Admit marks the caller remote or local by peer address and picks up a valid session
 * cookie. Local callers pass at once. Remote callers must then pass these checks in order: HTTPS,
 * the remote-access switch, a session or the login POST, and finally a bearer token on a read-only
 * machine route. MayTry and Failed share one per-peer limiter, so failed token attempts here and
 * failed password logins in handleLogin count against the same budget.
 */
#include "server/internal/access_gate.h"

#include <fmt/format.h>

#include <utility>

#include "server/internal/credentials.h"
#include "server/internal/json_io.h"
#include "server/server.h"

namespace orvitane::server {

namespace {

// Machine routes (anything under /api/ and /metrics) get JSON errors; every other path gets an
// HTML page.
bool machineRoute(std::string_view path) { return path.starts_with("/api/") || path == "/metrics"; }

}  // namespace

AccessGate::AccessGate(app::App& app, RemotePolicy policy, bool httpsForRemote,
                       std::function<MonoTime()> now)
    : app_(app),
      policy_(std::move(policy)),
      httpsForRemote_(httpsForRemote),
      sessions_(now),
      limiter_(std::move(now)) {}

// A nullopt result means res already holds the whole answer (error, redirect or login page) and no
// handler may run.
std::optional<Caller> AccessGate::Admit(const Request& req, Response& res) {
  Caller caller;
  caller.remote = policy_.IsRemote(req.peer);
  const std::string cookie = SessionCookieValue(req.headers);
  // Use is only asked about a non-empty cookie; a missing or unknown cookie leaves caller.session
  // empty.
  const bool session = !cookie.empty() && sessions_.Use(cookie);
  if (session) caller.session = cookie;
  if (!caller.remote) return caller;

  if (httpsForRemote_ && !req.secure) {
    std::optional<std::string_view> host = req.headers.Get("Host");
    if (!host || host->empty()) {
      WriteError(res, 403, "Zugriff von anderen Rechnern nur über HTTPS");
      return std::nullopt;
    }
    res.status = 307;
    res.headers.Set("Location", fmt::format("https://{}{}", *host, req.target));
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.body.assign("Zugriff von anderen Rechnern nur über HTTPS\n");
    return std::nullopt;
  }
  const bool machine = machineRoute(req.path);
  if (!app_.RemoteAccessEnabled()) {
    if (machine) {
      WriteError(res, 403, app::kErrRemoteAccessOff.text);
    } else {
      (void)WritePageFile(res, 403, "denied.html");  // embedded in every build
    }
    return std::nullopt;
  }
  if (session) return caller;
  // The login POST must pass without a session, or no remote browser could ever get one;
  // handleLogin does its own rate limiting.
  if (req.method == "POST" && req.path == "/api/login") return caller;

  const bool reading = req.method == "GET" || req.method == "HEAD";
  // Tokens count only for GET or HEAD on a machine route; a token on any other request falls
  // through to the 401 below.
  if (std::optional<std::string_view> token = BearerToken(req.headers); token && reading && machine) {
    // The limiter is asked before the token is checked, so a blocked peer gets 429 and its token
    // is never tested.
    if (!MayTry(req.peer, res)) return std::nullopt;
    if (app_.CheckAccessToken(*token)) return caller;
    Failed(req.peer, "Token");
  }
  res.headers.Set("WWW-Authenticate", "Bearer realm=\"Orvitane\"");
  if (machine) {
    WriteError(res, 401, kErrLoginRequired);
  } else {
    (void)WritePageFile(res, 401, "login.html");  // embedded in every build
  }
  return std::nullopt;
}

bool AccessGate::MayTry(const std::string& peer, Response& res) {
  if (limiter_.Allowed(peer)) return true;
  res.headers.Set("Retry-After", "60");
  WriteError(res, 429, kErrTooManyLogins);
  return false;
}

void AccessGate::Failed(const std::string& peer, std::string_view what) {
  limiter_.Failed(peer);
  app_.Log(Level::Warn, fmt::format("Anmeldung von {} fehlgeschlagen ({})", peer, what));
}

}  // namespace orvitane::server
