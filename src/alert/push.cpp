/*
 * Builds the headers and body of one push message in the target's format and posts it, retrying
 * failures that may pass. BuildPushBody picks ntfy (plain text with Title and Priority headers),
 * chat (one JSON text field) or, for any other format, the full JSON event object. SendPush parses
 * the target's URL, builds the body once and posts it up to the attempt limit, sleeping a doubling
 * backoff between tries.
 */
#include "alert/push.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "alert/internal/http_client.h"
#include "alert/mail_message.h"
#include "common/clock.h"
#include "common/format.h"
#include "common/json.h"
#include "config/push_url.h"

namespace orvitane::alert {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// kTest breaks out of the switch so that the fallback "test" also covers any value that matches no
// case.
const char* eventName(PushEvent e) {
  switch (e) {
    case PushEvent::kOffline:
      return "offline";
    case PushEvent::kOnline:
      return "online";
    case PushEvent::kReboot:
      return "reboot";
    case PushEvent::kFlapping:
      return "flapping";
    case PushEvent::kTest:
      break;
  }
  return "test";
}

// ntfy's names for its priorities 5, 4 and 3.
const char* ntfyPriority(PushEvent e) {
  switch (e) {
    case PushEvent::kOffline:
      return "urgent";
    case PushEvent::kReboot:
    case PushEvent::kFlapping:
      return "high";
    default:
      return "default";
  }
}

// Worth another attempt: the target may be back in a moment.
bool transient(int status) { return status >= 500 || status == 408 || status == 429; }

}  // namespace

PushBody BuildPushBody(std::string_view format, const PushMessage& msg) {
  PushBody out;
  if (format == config::kPushNtfy) {
    out.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                   {"Title", encodeHeaderText(sanitizeHeader(msg.subject))},
                   {"Priority", ntfyPriority(msg.event)}};
    out.body = msg.text;
    return out;
  }
  out.headers = {{"Content-Type", kJsonType}};
  if (format == config::kPushChat) {
    out.body = DumpJson(Json{{"text", msg.subject + "\n\n" + msg.text}});
    return out;
  }
  Json j = Json::object();
  j["event"] = eventName(msg.event);
  j["role"] = msg.role;
  j["peer"] = msg.peer;
  j["address"] = msg.address;
  j["target"] = msg.target;
  j["timeMs"] = msg.timeMs;
  j["time"] = FormatRfc3339Utc(msg.timeMs);
  // A missing outage is written as JSON null rather than left out, so the key is present either
  // way.
  j["outageMs"] = msg.outageMs ? Json(*msg.outageMs) : Json(nullptr);
  j["subject"] = msg.subject;
  j["text"] = msg.text;
  out.body = DumpJson(j);
  return out;
}

Error SendPush(const config::PushTarget& target, const PushMessage& msg,
               const PushLimits& limits) {
  Result<config::PushUrl> url = config::ParsePushUrl(target.Url);
  if (!url.ok()) return Error::Wrap("ungültige Adresse", url.error());
  PushBody built = BuildPushBody(target.Format, msg);
  HttpPost post{std::move(url).value(), std::move(built.headers), std::move(built.body)};

  // Zero or a negative attempt limit still makes one try.
  const int attempts = std::max(1, limits.attempts);
  auto wait = limits.backoff;
  Error last;
  int made = 0;
  while (made < attempts) {
    if (made > 0) {
      std::this_thread::sleep_for(wait);
      // With the defaults (3 attempts, 1 s backoff) the waits are 1 s and then 2 s, both before an
      // attempt and none after the last.
      wait *= 2;
    }
    ++made;
    Result<int> status = PostOnce(post, MonoClock::now() + limits.timeout);
    if (status.ok()) {
      if (*status >= 200 && *status < 300) return Error();
      last = Error(fmt::format("Antwort mit HTTP-Status {}", *status));
      // A non-transient answer such as 404 ends the loop at once, while a failed connection always
      // gets another try.
      if (!transient(*status)) break;
    } else {
      last = status.error();
    }
  }
  // made counts only the tries actually made, so a lone try returns its error unwrapped and an
  // early stop after two tries reports two.
  if (made == 1) return last;
  return Error::Wrap(fmt::format("{} Versuche, zuletzt", made), last);
}

}  // namespace orvitane::alert
