// The mute and acknowledge routes. Each answers with the state body, which lists the mutes
// and acknowledgements, as the per-slave alarm switch does.
#include <map>
#include <string>

#include "server/internal/access_gate.h"
#include "server/internal/json_io.h"
#include "server/internal/query.h"
#include "server/internal/request_records.h"
#include "server/server.h"

namespace orvitane::server {

namespace {

// A refused request is the client's; a mute that could not be saved is ours.
int statusOf(const Error& err) { return err.Is(app::kErrMutesNotSaved) ? 500 : 400; }

}  // namespace

void Server::handleMute(const Request& req, Response& res) const {
  MuteRequest body;
  if (!DecodeJSON(res, req, [&](std::string_view text) { return DecodeJson(text, body); })) {
    return;
  }
  app::MuteSpan span;
  span.Minutes = body.Minutes;
  span.UntilMs = body.Until;
  span.UntilOnline = body.UntilOnline.value_or(false);
  if (Error err = app_.SetMute(body.Peer, span); !err.ok()) {
    WriteError(res, statusOf(err), err.message());
    return;
  }
  writeState(res);
}

void Server::handleUnmute(const Request& req, Response& res) const {
  Result<std::map<std::string, std::string>> query = ParseQuery(req.target);
  if (!query.ok()) {
    WriteError(res, 400, query.error().message());
    return;
  }
  std::string peer;  // none: the whole program
  if (auto it = query->find("peer"); it != query->end()) peer = it->second;
  if (Error err = app_.ClearMute(peer); !err.ok()) {
    WriteError(res, statusOf(err), err.message());
    return;
  }
  writeState(res);
}

void Server::handleAck(const Request& req, const Caller& caller, Response& res) const {
  AckRequest body;
  if (!DecodeJSON(res, req, [&](std::string_view text) { return DecodeJson(text, body); })) {
    return;
  }
  // Who: the machine itself, or the address of the logged-in remote browser.
  const std::string by = caller.remote ? req.peer : std::string(app::kLocalCaller);
  if (Error err = app_.Acknowledge(body.Peer, by); !err.ok()) {
    WriteError(res, 400, err.message());
    return;
  }
  writeState(res);
}

}  // namespace orvitane::server
