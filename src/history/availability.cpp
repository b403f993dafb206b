#include "history/availability.h"

#include <algorithm>
#include <map>

namespace orvitane::history {

namespace {

struct Timeline {
  std::string peer;
  bool heard = false;  // first heard at some point; before that nothing counts
  PeerState state = PeerState::kUnknown;
  int64_t since = 0;
  std::vector<Segment> segments;  // closed ones, oldest first

  void moveTo(PeerState next, int64_t t) {
    if (next == state) return;
    t = std::max(t, since);  // a wall clock set back must not make time run backwards
    if (t > since) segments.push_back(Segment{since, t, state});
    state = next;
    since = t;
  }
};

void addToWindow(Window& w, const Segment& s, int64_t from, int64_t to) {
  const int64_t a = std::max(s.FromMs, from);
  const int64_t b = std::min(s.ToMs, to);
  if (b <= a) return;
  const int64_t len = b - a;
  if (s.State == PeerState::kOnline) {
    w.KnownMs += len;
    w.OnlineMs += len;
  } else if (s.State == PeerState::kOffline) {
    w.KnownMs += len;
    ++w.Outages;
    w.LongestOutageMs = std::max(w.LongestOutageMs, len);
  }
}

// The segments clipped to [from, to], merged where neighbours agree, with unknown filling
// whatever the history does not cover.
std::vector<Segment> strip(const std::vector<Segment>& segs, int64_t from, int64_t to) {
  std::vector<Segment> out;
  auto push = [&out](Segment s) {
    if (s.ToMs <= s.FromMs) return;
    if (!out.empty() && out.back().State == s.State && out.back().ToMs == s.FromMs) {
      out.back().ToMs = s.ToMs;
    } else {
      out.push_back(s);
    }
  };
  int64_t at = from;
  for (const Segment& s : segs) {
    const int64_t a = std::max(s.FromMs, from);
    const int64_t b = std::min(s.ToMs, to);
    if (b <= a) continue;
    if (a > at) push(Segment{at, a, PeerState::kUnknown});
    push(Segment{a, b, s.State});
    at = b;
  }
  if (at < to) push(Segment{at, to, PeerState::kUnknown});
  return out;
}

}  // namespace

std::string_view StateName(PeerState s) {
  switch (s) {
    case PeerState::kOnline: return "online";
    case PeerState::kOffline: return "offline";
    case PeerState::kUnknown: break;
  }
  return "unknown";
}

std::optional<double> Window::Share() const {
  if (KnownMs <= 0) return std::nullopt;
  return static_cast<double>(OnlineMs) / static_cast<double>(KnownMs);
}

std::vector<PeerAvailability> Compute(const std::vector<Event>& events, int64_t nowMs) {
  std::map<std::string, Timeline> peers;  // by address
  for (const Event& ev : events) {
    if (ev.TimeMs > nowMs) break;
    if (!ev.IsPeerEvent()) {
      // A new engine knows nothing yet, and a stopped watch tells nothing.
      for (auto& [addr, tl] : peers) tl.moveTo(PeerState::kUnknown, ev.TimeMs);
      continue;
    }
    Timeline& tl = peers[ev.Addr];
    if (!ev.Peer.empty()) tl.peer = ev.Peer;
    if (ev.Type == Kind::kOffline) {
      tl.moveTo(tl.heard ? PeerState::kOffline : PeerState::kUnknown, ev.TimeMs);
    } else {
      tl.heard = true;
      tl.moveTo(PeerState::kOnline, ev.TimeMs);
    }
  }

  std::vector<PeerAvailability> out;
  out.reserve(peers.size());
  for (auto& [addr, tl] : peers) {
    PeerAvailability pa;
    pa.Peer = tl.peer;
    pa.Addr = addr;
    pa.State = tl.state;
    pa.SinceMs = tl.state == PeerState::kUnknown ? 0 : tl.since;
    std::vector<Segment> segs = tl.segments;
    if (nowMs > tl.since) segs.push_back(Segment{tl.since, nowMs, tl.state});
    for (size_t i = 0; i < kWindowSpans.size(); ++i) {
      Window& w = pa.Windows[i];
      w.SpanMs = kWindowSpans[i];
      for (const Segment& s : segs) addToWindow(w, s, nowMs - w.SpanMs, nowMs);
    }
    pa.Day = strip(segs, nowMs - kDayMs, nowMs);
    out.push_back(std::move(pa));
  }
  return out;
}

Json PeerAvailability::ToJson() const {
  Json j = Json::object();
  j["peer"] = Peer;
  j["addr"] = Addr;
  j["state"] = std::string(StateName(State));
  j["sinceMs"] = SinceMs;
  Json windows = Json::array();
  for (const Window& w : Windows) {
    Json o = Json::object();
    o["spanMs"] = w.SpanMs;
    o["knownMs"] = w.KnownMs;
    o["onlineMs"] = w.OnlineMs;
    std::optional<double> share = w.Share();
    o["availability"] = share ? Json(*share) : Json(nullptr);
    o["outages"] = w.Outages;
    o["longestOutageMs"] = w.LongestOutageMs;
    windows.push_back(std::move(o));
  }
  j["windows"] = std::move(windows);
  Json day = Json::array();
  for (const Segment& s : Day) {
    Json o = Json::object();
    o["fromMs"] = s.FromMs;
    o["toMs"] = s.ToMs;
    o["state"] = std::string(StateName(s.State));
    day.push_back(std::move(o));
  }
  j["day"] = std::move(day);
  return j;
}

}  // namespace orvitane::history
