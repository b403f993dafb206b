#include "heartbeat/peer_info.h"

namespace orvitane::heartbeat {

Json PeerInfo::ToJson() const {
  Json j = Json::object();
  j["addr"] = Addr;
  j["id"] = ID;
  if (!Key.empty()) j["key"] = Key;
  j["expected"] = Expected;
  j["seen"] = Seen;
  j["online"] = Online;
  j["alerted"] = Alerted;
  j["lastSeenMs"] = LastSeenMs;
  j["firstSeenMs"] = FirstSeenMs;
  j["silentMs"] = SilentMs;
  if (BootMs != 0) j["bootMs"] = BootMs;
  j["missedBeats"] = Missed;
  return j;
}

Json MasterState::ToJson() const {
  Json j = Json::object();
  j["listenPort"] = ListenPort;
  j["intervalMs"] = IntervalMs;
  j["timeoutMs"] = TimeoutMs;
  j["startedAtMs"] = StartedAtMs;
  Json peers = Json::array();
  for (const PeerInfo& p : Peers) peers.push_back(p.ToJson());
  j["peers"] = std::move(peers);
  return j;
}

}  // namespace orvitane::heartbeat
