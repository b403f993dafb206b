#include "heartbeat/peer_info.h"

namespace orvitane::heartbeat {

void PeerInfo::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  w.Key("addr");
  w.String(Addr);
  w.Key("id");
  w.String(ID);
  if (!Key.empty()) {
    w.Key("key");
    w.String(Key);
  }
  w.Key("expected");
  w.Bool(Expected);
  w.Key("seen");
  w.Bool(Seen);
  w.Key("online");
  w.Bool(Online);
  w.Key("alerted");
  w.Bool(Alerted);
  w.Key("lastSeenMs");
  w.Int(LastSeenMs);
  w.Key("firstSeenMs");
  w.Int(FirstSeenMs);
  w.Key("silentMs");
  w.Int(SilentMs);
  if (BootMs != 0) {
    w.Key("bootMs");
    w.Int(BootMs);
  }
  w.Key("missedBeats");
  w.Int(Missed);
  w.EndObject();
}

void MasterState::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  w.Key("listenPort");
  w.Int(ListenPort);
  w.Key("intervalMs");
  w.Int(IntervalMs);
  w.Key("timeoutMs");
  w.Int(TimeoutMs);
  w.Key("startedAtMs");
  w.Int(StartedAtMs);
  w.Key("peers");
  w.BeginArray();
  for (const PeerInfo& p : Peers) p.WriteJson(w);
  w.EndArray();
  w.EndObject();
}

}  // namespace orvitane::heartbeat
