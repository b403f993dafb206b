/*
 * Builds the German alert texts and facts for a watched peer: a target name, a detail sentence
 * with silence, interval and timeout in seconds, and the PeerFacts for the alert manager, with
 * master variants taking a slave's state.
 */
#include "app/internal/alert_texts.h"

#include <fmt/format.h>

namespace orvitane::app {

std::string peerTarget(const heartbeat::PeerInfo& p) {
  // With no ID, or an ID equal to the address, only the address is shown; otherwise "ID
  // (address)".
  if (p.ID.empty() || p.ID == p.Addr) return p.Addr;
  return fmt::format("{} ({})", p.ID, p.Addr);
}

std::string peerDetail(const heartbeat::PeerInfo& p, const config::Config& cfg) {
  // The configuration was validated at start, so these products stay small.
  const int64_t interval = cfg.IntervalSeconds;
  // The timeout is interval times missed beats: 5 s and 3 beats give 15 s.
  const int64_t timeout = cfg.IntervalSeconds * cfg.MissedBeats;
  if (!p.Seen) {
    return fmt::format(
        "Seit dem Start wurde kein Heartbeat empfangen (Intervall {} s, Timeout {} s).",
        interval, timeout);
  }
  // SilentMs is cut to whole seconds: 4999 ms shows as 4 s.
  return fmt::format("Seit {} s kein Heartbeat (Intervall {} s, Timeout {} s).",
                     p.SilentMs / 1000, interval, timeout);
}

std::string slaveDetail(const heartbeat::SlaveState& s) {
  if (s.GotAck) {
    return fmt::format("Seit {} s keine Antwort vom Master (Intervall {} s, Timeout {} s).",
                       s.SilentMs / 1000, s.IntervalMs / 1000, s.TimeoutMs / 1000);
  }
  return fmt::format(
      "Der Master hat seit dem Start nicht geantwortet (Intervall {} s, Timeout {} s).",
      s.IntervalMs / 1000, s.TimeoutMs / 1000);
}

std::string masterTarget(const heartbeat::SlaveState& s) { return "Master " + s.Master; }

alert::PeerFacts slaveFacts(const heartbeat::PeerInfo& p) {
  return alert::PeerFacts{p.Label(), p.Addr, p.SilentMs};
}

alert::PeerFacts masterFacts(const std::string& host, const heartbeat::SlaveState& s) {
  return alert::PeerFacts{host, s.Master, s.SilentMs};
}

}  // namespace orvitane::app
