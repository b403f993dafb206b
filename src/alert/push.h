// Push messages: one alert sent as an HTTP(S) POST to a target of the user's, in one of three
// formats, with a few attempts when the target is unreachable or fails on its side.
//
// The formats (the same texts as the alert mail):
// - "json": {"event", "role", "peer", "address", "target", "timeMs", "time", "outageMs",
//   "subject", "text"} in this order. event is "offline", "online", "reboot", "flapping" or
//   "test";
//   role is this installation's ("Master" or "Slave"); peer, address and target name the
//   watched computer (all four empty for a test); timeMs is the moment of the event in Unix
//   milliseconds and time the same in RFC 3339 UTC; outageMs the length of the outage in
//   milliseconds (so far for "offline", the one that ended for "online" and for a "reboot"
//   after an outage), else null. "flapping" tells a peer that keeps going offline and coming
//   back. Content-Type application/json.
// - "chat": {"text": subject, an empty line, text}, as Slack, Mattermost, Rocket.Chat and
//   similar incoming webhooks take it. Content-Type application/json.
// - "ntfy": the text as the body (text/plain), the subject in the Title header (RFC 2047
//   words when it is not ASCII) and the Priority header by event: urgent (offline),
//   high (reboot, flapping), default (online, test).
//
// SendPush blocks for all its attempts; safe from several threads at once, each with its
// own connections. No error it returns names the URL's path or query.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "config/config.h"

namespace orvitane::alert {

enum class PushEvent { kOffline, kOnline, kReboot, kFlapping, kTest };

// One alert as the push formats carry it.
struct PushMessage {
  PushEvent event = PushEvent::kTest;
  std::string role;     // "Master" or "Slave"
  std::string peer;     // the watched computer's name: a slave's ID, a master's host
  std::string address;  // its address
  std::string target;   // as the mail's "Ziel" line names it
  int64_t timeMs = 0;
  std::optional<int64_t> outageMs;
  std::string subject;  // the mail's subject
  std::string text;     // the mail's body
};

// The body and headers of one message in one format ("json", "chat" or "ntfy"; anything
// else is taken as "json").
struct PushBody {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
PushBody BuildPushBody(std::string_view format, const PushMessage& msg);

struct PushLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // per attempt, all included
  int attempts = 3;
  std::chrono::milliseconds backoff{std::chrono::seconds(1)};  // before the 2nd; doubles
};

// Sends msg to the target; another attempt follows a failed connection, a timeout and an
// answer of 5xx, 408 or 429, the others count at once. An answer of 2xx is success; a
// redirect is not followed. The error says what went wrong with the last attempt, and how
// many there were.
Error SendPush(const config::PushTarget& target, const PushMessage& msg,
               const PushLimits& limits = {});

}  // namespace orvitane::alert
