// Who may reach what. A client on the machine itself (loopback) is served as always. A
// remote client is let in only
//  - over HTTPS when a certificate is given (plain HTTP gets a redirect there),
//  - once a password is set (before that every route answers 403),
//  - with a live session cookie (anything, as loopback), or with the bearer token (only
//    GET and HEAD of /api/* and /metrics: a token never changes anything), or to log in.
// Without these, /api/* and /metrics answer 401 in JSON and every other path the login
// page. A wrong token counts as a failed login of its address and is logged.
// Thread-safety: every operation may be called from any thread at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "server/http_message.h"
#include "server/internal/login_limiter.h"
#include "server/internal/remote.h"
#include "server/internal/sessions.h"

namespace orvitane::server {

inline constexpr std::string_view kErrLoginRequired = "Anmeldung erforderlich";
inline constexpr std::string_view kErrLoginFailed = "Anmeldung fehlgeschlagen";
inline constexpr std::string_view kErrTooManyLogins =
    "Zu viele Anmeldeversuche – bitte in einer Minute erneut versuchen";

// The sender of a request that was let in.
struct Caller {
  bool remote = false;
  std::string session;  // the live session it came with; empty: none
};

class AccessGate {
 public:
  // `now` is the clock seam of sessions and the login limit; unset: the monotonic clock.
  AccessGate(app::App& app, RemotePolicy policy, bool httpsForRemote,
             std::function<MonoTime()> now = {});

  // The caller when the request may go on to its route; nullopt when the gate has answered.
  std::optional<Caller> Admit(const Request& req, Response& res);

  // Answers 429 and returns false when `peer` has failed too often this minute.
  bool MayTry(const std::string& peer, Response& res);
  // Counts and logs a failed attempt ("password" or "token") of `peer`.
  void Failed(const std::string& peer, std::string_view what);

  bool httpsForRemote() const { return httpsForRemote_; }
  Sessions& sessions() { return sessions_; }

 private:
  app::App& app_;
  const RemotePolicy policy_;
  const bool httpsForRemote_;
  Sessions sessions_;
  LoginLimiter limiter_;
};

}  // namespace orvitane::server
