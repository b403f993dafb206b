#include "heartbeat/peer_info.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace orvitane::heartbeat {

namespace {

// A peer's place in the order, packed into two numbers that compare like the whole key for
// every address of up to 15 bytes (all IPv4 texts): the two flags, then the text, zero-padded.
struct Place {
  uint64_t high = 0;
  uint64_t low = 0;
  uint32_t index = 0;
};

uint64_t bigEndian(const unsigned char* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

Place placeOf(const PeerInfo& p, uint32_t index) {
  unsigned char key[16] = {};
  key[0] = static_cast<unsigned char>((p.Expected ? 0 : 2) | (p.Online ? 0 : 1));
  std::memcpy(key + 1, p.Addr.data(), std::min<size_t>(p.Addr.size(), 15));
  return Place{bigEndian(key), bigEndian(key + 8), index};
}

}  // namespace

void SortPeers(sys::BulkVector<PeerInfo>& peers) {
  // Sorting small keys and then moving each record once beats swapping the records.
  std::vector<Place> places;
  places.reserve(peers.size());
  for (size_t i = 0; i < peers.size(); ++i) {
    places.push_back(placeOf(peers[i], static_cast<uint32_t>(i)));
  }
  std::sort(places.begin(), places.end(), [&peers](const Place& a, const Place& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return peers[a.index].Addr < peers[b.index].Addr;  // longer texts, or equal keys
  });
  // Position k takes the record at places[k].index: follow each cycle of that permutation.
  std::vector<bool> done(peers.size());
  for (size_t start = 0; start < peers.size(); ++start) {
    if (done[start]) continue;
    PeerInfo held = std::move(peers[start]);
    size_t at = start;
    for (;;) {
      done[at] = true;
      const size_t from = places[at].index;
      if (from == start) break;
      peers[at] = std::move(peers[from]);
      at = from;
    }
    peers[at] = std::move(held);
  }
}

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
