// The state report: the whole live state for the page, and the cached local identity.
#include <chrono>
#include <limits>

#include "app/app.h"
#include "app/internal/alarm_gate.h"
#include "config/push_url.h"

namespace orvitane::app {

namespace {

constexpr auto kLocalCacheFor = std::chrono::seconds(30);

// a × b, clamped instead of overflowing (a hand-edited file may hold any 64-bit value).
int64_t mulSat(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
  }
  return out;
}

}  // namespace

void State::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  w.Key("config");
  w.Tree(config::ToJson(Config));
  w.Key("configPath");
  w.String(ConfigPath);
  w.Key("running");
  w.Bool(Running);
  w.Key("startedAtMs");
  w.Int(StartedAtMs);
  w.Key("intervalMs");
  w.Int(IntervalMs);
  w.Key("timeoutMs");
  w.Int(TimeoutMs);
  if (Master) {
    w.Key("master");
    Master->WriteJson(w);
  }
  if (Slave) {
    w.Key("slave");
    Slave->WriteJson(w);
  }
  w.Key("logs");
  logbuf::WriteJson(w, Logs);
  w.Key("localIPs");
  w.BeginArray();
  for (const std::string& ip : LocalIPs) w.String(ip);
  w.EndArray();
  w.Key("hostname");
  w.String(Hostname);
  w.Key("bootTimeMs");
  w.Int(BootTimeMs);
  w.Key("version");
  w.String(Version);
  if (!LastError.empty()) {
    w.Key("lastError");
    w.String(LastError);
  }
  w.Key("mailPasswordSet");
  w.Bool(MailPasswordSet);
  w.Key("remoteAccess");
  w.Bool(RemoteAccess);
  w.Key("mutes");
  w.BeginArray();
  for (const Mute& m : Mutes) {
    w.BeginObject();
    w.Key("peer");
    w.String(m.Peer);
    w.Key("untilMs");
    w.Int(m.UntilMs);
    w.Key("untilOnline");
    w.Bool(m.UntilOnline);
    w.EndObject();
  }
  w.EndArray();
  if (!Acks.empty()) {
    w.Key("acks");
    w.BeginArray();
    for (const Acknowledgement& a : Acks) {
      w.BeginObject();
      w.Key("peer");
      w.String(a.Peer);
      w.Key("atMs");
      w.Int(a.AtMs);
      w.Key("by");
      w.String(a.By);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!Flapping.empty()) {
    w.Key("flapping");
    w.BeginArray();
    for (const FlappingPeer& f : Flapping) {
      w.BeginObject();
      w.Key("peer");
      w.String(f.Peer);
      w.Key("sinceMs");
      w.Int(f.SinceMs);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

app::State App::State() {
  config::Config cfg;
  bool running = false;
  Engine engine;
  WallTime started;
  std::string lastError;
  {
    MutexLock lock(mu_);
    cfg = cfg_;
    running = running_;
    engine = engine_;
    started = started_;
    lastError = lastError_;
  }
  auto& mail = cfg.Alerts.MailSettings;
  const bool passwordSet = !mail.Password.empty();
  const bool remoteAccess = !cfg.Access.PasswordHash.empty();
  mail.Password.clear();
  mail.ClearPassword = false;
  // Push URLs carry tokens: only their masks leave the program.
  const std::vector<std::string> masks = config::MaskPushUrls(cfg.Alerts.Push);
  for (size_t i = 0; i < masks.size(); ++i) cfg.Alerts.Push[i].Url = masks[i];
  cfg.Access = config::AccessConfig{};  // hashes are no one's business but the access check's

  LocalInfo local = localIdentity();

  app::State s;
  s.ConfigPath = store_.Path();
  s.Running = running;
  s.StartedAtMs = UnixMillis(started);
  s.IntervalMs = mulSat(cfg.IntervalSeconds, 1000);
  s.TimeoutMs = mulSat(mulSat(cfg.IntervalSeconds, cfg.MissedBeats), 1000);
  s.Config = std::move(cfg);
  s.Logs = logs_->Entries();
  s.LocalIPs = std::move(local.ips);
  s.Hostname = std::move(local.hostname);
  s.BootTimeMs = UnixMillis(bootTime_);
  s.Version = std::string(kVersion);
  s.LastError = std::move(lastError);
  s.MailPasswordSet = passwordSet;
  s.RemoteAccess = remoteAccess;
  s.Mutes = gate_->Mutes();
  s.Acks = gate_->Acks();
  s.Flapping = gate_->Flapping();
  // Outside mu: a stop in between only means the last snapshot of that engine is shown.
  if (running) {
    if (auto* m = std::get_if<std::shared_ptr<heartbeat::Master>>(&engine)) {
      s.Master = (*m)->Snapshot();
    } else if (auto* sl = std::get_if<std::shared_ptr<heartbeat::Slave>>(&engine)) {
      s.Slave = (*sl)->Snapshot();
    }
  }
  return s;
}

LocalInfo App::localIdentity() {
  const MonoTime now = monoNow_();
  {
    MutexLock lock(mu_);
    if (!localIPs_.empty() && now - localAt_ < kLocalCacheFor) {
      return LocalInfo{localIPs_, hostname_};
    }
  }
  // Detection opens a socket and lists the interfaces: no lock held meanwhile. Two reports
  // that find the cache stale together both detect; the later store wins.
  LocalInfo fresh = detectLocal_();
  const MonoTime detectedAt = monoNow_();
  {
    MutexLock lock(mu_);
    localIPs_ = fresh.ips;
    hostname_ = fresh.hostname;
    localAt_ = detectedAt;
  }
  return fresh;
}

}  // namespace orvitane::app
