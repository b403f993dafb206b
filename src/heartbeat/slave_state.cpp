#include "heartbeat/slave_state.h"

namespace orvitane::heartbeat {

Json SlaveState::ToJson() const {
  Json j = Json::object();
  j["master"] = Master;
  j["id"] = ID;
  j["connected"] = Connected;
  j["alerted"] = Alerted;
  j["gotAck"] = GotAck;
  j["lastAckMs"] = LastAckMs;
  j["lastSendMs"] = LastSendMs;
  j["rttMs"] = RTTMs;
  j["sent"] = Sent;
  j["acks"] = Acks;
  j["startedAtMs"] = StartedAtMs;
  j["intervalMs"] = IntervalMs;
  j["timeoutMs"] = TimeoutMs;
  j["silentMs"] = SilentMs;
  if (BootTimeMs != 0) j["bootTimeMs"] = BootTimeMs;
  if (MasterBootMs != 0) j["masterBootMs"] = MasterBootMs;
  j["intervalFromMaster"] = IntervalFromMaster;
  j["missedBeats"] = Missed;
  if (!LastError.empty()) j["lastError"] = LastError;
  return j;
}

}  // namespace orvitane::heartbeat
