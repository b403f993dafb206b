/*
 * Writes a SlaveState as one JSON object with its keys in a fixed order; bootTimeMs and
 * masterBootMs appear only when non-zero and lastError only when non-empty, and all other keys are
 * always written.
 */
#include "heartbeat/slave_state.h"

namespace orvitane::heartbeat {

void SlaveState::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  w.Key("master");
  w.String(Master);
  w.Key("id");
  w.String(ID);
  w.Key("connected");
  w.Bool(Connected);
  w.Key("alerted");
  w.Bool(Alerted);
  w.Key("gotAck");
  w.Bool(GotAck);
  w.Key("lastAckMs");
  w.Int(LastAckMs);
  w.Key("lastSendMs");
  w.Int(LastSendMs);
  w.Key("rttMs");
  w.Int(RTTMs);
  w.Key("sent");
  // The counters are unsigned, so they go through UInt rather than Int.
  w.UInt(Sent);
  w.Key("acks");
  w.UInt(Acks);
  w.Key("startedAtMs");
  w.Int(StartedAtMs);
  w.Key("intervalMs");
  w.Int(IntervalMs);
  w.Key("timeoutMs");
  w.Int(TimeoutMs);
  w.Key("silentMs");
  w.Int(SilentMs);
  if (BootTimeMs != 0) {
    w.Key("bootTimeMs");
    w.Int(BootTimeMs);
  }
  if (MasterBootMs != 0) {
    w.Key("masterBootMs");
    w.Int(MasterBootMs);
  }
  w.Key("intervalFromMaster");
  w.Bool(IntervalFromMaster);
  w.Key("missedBeats");
  w.Int(Missed);
  if (!LastError.empty()) {
    w.Key("lastError");
    w.String(LastError);
  }
  w.EndObject();
}

}  // namespace orvitane::heartbeat
