/*
 * Checks a requested mute and turns it into a Mute with an absolute end, and words a mute's
 * subject and end for log lines. CheckPeerKey trims first, so every later comparison uses the
 * trimmed key.
 */
#include "app/mute.h"

#include <fmt/format.h>

#include "common/format.h"
#include "config/config.h"
#include "config/text.h"

namespace orvitane::app {

namespace {

constexpr int64_t kMinuteMs = 60 * 1000;
// Longer than any host name; a key is a configured entry or an address.
constexpr size_t kMaxKeyBytes = 255;

}  // namespace

Result<std::string> CheckPeerKey(const std::string& peer) {
  std::string key(config::TrimSpace(peer));
  // The empty key, the whole program, is accepted without the slave-entry check.
  if (key.empty()) return key;
  if (key.size() > kMaxKeyBytes || !config::ValidSlaveEntry(key)) {
    return Error(fmt::format("ungültiger Peer {}", Quoted(key)));
  }
  return key;
}

Result<Mute> MakeMute(const std::string& peer, const MuteSpan& span, int64_t nowMs) {
  ASSIGN_OR_RETURN(std::string key, CheckPeerKey(peer));
  if (span.Minutes && span.UntilMs) return Error("minutes und until schließen einander aus");
  Mute m;
  m.Peer = std::move(key);
  m.UntilOnline = span.UntilOnline;
  if (span.Minutes) {
    if (*span.Minutes < 1 || *span.Minutes > kMaxMuteMinutes) {
      return Error(fmt::format("minutes muss eine ganze Zahl von 1 bis {} sein", kMaxMuteMinutes));
    }
    // Minutes become an absolute end: 30 minutes at nowMs 1000 give UntilMs 1000 + 30 × 60000 =
    // 1801000.
    m.UntilMs = nowMs + *span.Minutes * kMinuteMs;
  } else if (span.UntilMs) {
    // until must lie strictly after nowMs and no further ahead than kMaxMuteMinutes.
    if (*span.UntilMs <= nowMs || *span.UntilMs - nowMs > kMaxMuteMinutes * kMinuteMs) {
      return Error(
          "until muss eine Zeit in Unix-Millisekunden in der Zukunft sein (höchstens ein Jahr "
          "voraus)");
    }
    m.UntilMs = *span.UntilMs;
  } else if (!span.UntilOnline) {
    return Error("minutes, until oder untilOnline fehlt");
  }
  return m;
}

std::string MuteSubject(const std::string& peer) { return peer.empty() ? "alle" : peer; }

std::string MuteEnd(const Mute& m) {
  if (m.UntilMs == 0) return "wieder online";
  std::string when = FormatLocalDate(m.UntilMs);
  return m.UntilOnline ? when + " oder wieder online" : when;
}

}  // namespace orvitane::app
