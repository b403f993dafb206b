#include "history/availability.h"

#include <algorithm>
#include <limits>
#include <map>
#include <queue>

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
    t = std::max(t, since);  // eventTimes never runs backwards; a guard all the same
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

constexpr int64_t kNotYet = std::numeric_limits<int64_t>::max();

// The time each event counts at. The file's order is the order of events; its stamps come
// from a wall clock that may have run fast or been set back. So the times are the
// non-decreasing sequence nearest the stamps (least total shift): a stamp out of line with
// its neighbours moves to them, not they to it, whichever way it is off. A stamp after nowMs
// cannot be true and says nothing: such an event counts at the time of the next believable
// one, and does not count yet when none follows.
std::vector<int64_t> eventTimes(const std::vector<Event>& events, int64_t nowMs) {
  std::vector<int64_t> times(events.size(), kNotYet);
  // Left to right: the best time of each event if it were the last (a running median).
  std::priority_queue<int64_t> low;
  std::vector<size_t> idx;
  std::vector<int64_t> best;
  for (size_t i = 0; i < events.size(); ++i) {
    const int64_t t = events[i].TimeMs;
    if (t > nowMs) continue;
    low.push(t);
    if (low.top() > t) {
      low.pop();
      low.push(t);
    }
    idx.push_back(i);
    best.push_back(low.top());
  }
  // Right to left: no event later than the one after it.
  int64_t next = kNotYet;
  for (size_t k = idx.size(); k-- > 0;) {
    next = std::min(best[k], next);
    times[idx[k]] = next;
  }
  next = kNotYet;
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].TimeMs > nowMs) {
      times[i] = next;
    } else {
      next = times[i];
    }
  }
  return times;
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
  const std::vector<int64_t> times = eventTimes(events, nowMs);
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& ev = events[i];
    const int64_t t = times[i];
    if (t > nowMs) continue;
    if (!ev.IsPeerEvent()) {
      // A new engine knows nothing yet, and a stopped watch tells nothing.
      for (auto& [addr, tl] : peers) tl.moveTo(PeerState::kUnknown, t);
      continue;
    }
    if (ev.Type == Kind::kAck) continue;  // someone took note; the peer's state is unchanged
    Timeline& tl = peers[ev.Addr];
    if (!ev.Peer.empty()) tl.peer = ev.Peer;
    if (ev.Type == Kind::kOffline) {
      tl.moveTo(tl.heard ? PeerState::kOffline : PeerState::kUnknown, t);
    } else {
      tl.heard = true;
      tl.moveTo(PeerState::kOnline, t);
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
