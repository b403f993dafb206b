#include "heartbeat/master.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "sys/boot_clock.h"
#include "common/format.h"
#include "net/lookup.h"
#include "heartbeat/boot_label.h"

namespace orvitane::heartbeat {

using namespace std::chrono_literals;

namespace {

MasterOptions withDefaults(MasterOptions o) {
  if (o.Interval <= 0ns) o.Interval = 5s;
  if (o.Missed < 1) o.Missed = 3;
  if (o.BootTime == WallTime{}) o.BootTime = sys::BootTime();
  if (!o.Logf) o.Logf = [](Level, std::string) {};
  if (!o.Lookup) o.Lookup = net::LookupIPv4;
  if (!o.Now) o.Now = ReadClocks;
  return o;
}

}  // namespace

Master::Master(MasterOptions opts)
    : opts_(withDefaults(std::move(opts))),
      timeout_(opts_.Interval * opts_.Missed),
      bootMs_(UnixMillis(opts_.BootTime)) {}

Master::~Master() { Stop(); }

std::unique_ptr<Master> NewMaster(MasterOptions opts) {
  return std::make_unique<Master>(std::move(opts));
}

Error Master::Start() {
  MutexLock life(lifeMu_);
  {
    MutexLock lock(mu_);
    // A stopped engine is never started again, even when it was stopped before its start.
    if (conn_ || stop_.closed()) return Error("master läuft bereits");
    const ClockReading now = opts_.Now();
    started_ = now.wall;
    startedMono_ = now.mono;
  }
  resolveExpected();

  auto openError = [this](const Error& cause) {
    return Error::Wrap(fmt::format("UDP-Port {} konnte nicht geöffnet werden", opts_.ListenPort),
                       cause);
  };
  if (opts_.ListenPort < 0 || opts_.ListenPort > 65535) return openError(Error("invalid port"));
  auto bound = net::UdpSocket::Bind(static_cast<uint16_t>(opts_.ListenPort));
  if (!bound.ok()) return openError(bound.error());

  net::UdpSocket* conn;
  int port;
  size_t active;
  size_t disabled;
  {
    MutexLock lock(mu_);
    conn_ = std::move(bound.value());
    conn = conn_.get();
    port = localPortLocked();
    active = expected_.size();
    disabled = ignored_.size();
  }
  readThread_ = std::thread([this, conn] { readLoop(conn); });
  tickThread_ = std::thread([this] { tickLoop(); });

  if (!opts_.Expected.empty()) {
    log(Level::Info,
        fmt::format("Master gestartet auf UDP-Port {}, {} aktive(r) Slave(s), {} deaktiviert, "
                    "Timeout {}",
                    port, active, disabled, Span(timeout_)));
  } else {
    log(Level::Info, fmt::format("Master gestartet auf UDP-Port {} – Slave-Liste leer, alle "
                                 "Heartbeats werden akzeptiert (Timeout {})",
                                 port, Span(timeout_)));
  }
  return Error();
}

void Master::Stop() {
  stop_.Close();
  MutexLock life(lifeMu_);
  {
    // Closing releases a blocked receive. Close is idempotent, so every call may do it.
    MutexLock lock(mu_);
    if (conn_) conn_->Close();
  }
  if (readThread_.joinable()) readThread_.join();
  if (tickThread_.joinable()) tickThread_.join();
}

int Master::LocalPort() {
  MutexLock lock(mu_);
  return localPortLocked();
}

int Master::localPortLocked() {
  if (conn_) {
    if (uint16_t port = conn_->LocalPort(); port != 0) return port;
  }
  return opts_.ListenPort;
}

void Master::readLoop(net::UdpSocket* conn) {
  std::array<uint8_t, protocol::kMaxPacketSize> buf;
  for (;;) {
    Result<net::Datagram> got = conn->Receive(buf);
    if (!got.ok()) {
      if (stop_.closed() || got.error().Is(net::kErrClosed)) return;
      log(Level::Warn, fmt::format("UDP-Empfang: {}", got.error()));
      continue;
    }
    // A datagram that did not fit is too long; its first bytes are not a message.
    if (got->truncated) {
      malformed_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    auto msg = protocol::Decode(
        std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
    if (!msg.ok()) {
      malformed_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (msg->Type == protocol::kTypeAck) continue;
    heartbeats_.fetch_add(1, std::memory_order_relaxed);
    handleHeartbeat(got->from, *msg);
  }
}

void Master::handleHeartbeat(const net::Endpoint& from, const protocol::Message& msg) {
  const ClockReading clocks = opts_.Now();
  const WallTime now = clocks.wall;
  const MonoTime monoNow = clocks.mono;
  std::string key = from.AddrText();

  net::UdpSocket* conn;
  bool disabled;
  {
    MutexLock lock(mu_);
    conn = conn_.get();
    disabled = ignored_.count(key) > 0;
  }
  if (disabled) {
    sendAck(conn, from, now);
    return;
  }

  bool first;
  bool recovered;
  bool reboot = false;
  bool unknown = false;
  PeerInfo info;
  {
    MutexLock lock(mu_);
    auto configured = expected_.find(key);
    const std::string& entry = configured != expected_.end() ? configured->second : key;
    auto it = peers_.find(key);
    if (it != peers_.end()) {
      peer& p = it->second;
      if (p.Key.empty()) p.Key = entry;
      first = !p.Seen;
      recovered = p.Alerted;
      p.Seen = true;
      p.Online = true;
      p.LastSeen = now;
      p.lastSeenMono = monoNow;
      p.Alerted = false;
      p.LastAlert = MonoTime{};
      if (!msg.ID.empty()) p.ID = msg.ID;
      if (msg.BootMs >= 1) {
        reboot = p.BootMs >= 1 && p.BootMs != msg.BootMs;
        p.BootMs = msg.BootMs;
      }
      if (p.FirstSeen == WallTime{}) p.FirstSeen = now;
    } else {
      peer p;
      p.Addr = key;
      p.ID = msg.ID;
      p.Key = entry;
      p.Expected = opts_.Expected.empty();
      p.Seen = true;
      p.Online = true;
      p.BootMs = msg.BootMs;
      p.FirstSeen = now;
      p.LastSeen = now;
      p.lastSeenMono = monoNow;
      it = peers_.emplace(key, std::move(p)).first;
      first = true;
      recovered = false;
      unknown = !opts_.Expected.empty();
    }
    info = peerInfoLocked(it->second, monoNow);
  }

  if (first && opts_.OnFirst) opts_.OnFirst(info);
  if (unknown) {
    log(Level::Warn,
        fmt::format("Heartbeat von nicht konfiguriertem Slave {} ({}) – nicht in der Slave-Liste",
                    info.Label(), key));
  } else if (reboot) {
    log(Level::Warn, fmt::format("Slave {} ({}) wurde neu gestartet – letzter Boot: {}",
                                 info.Label(), key, BootTimeLabel(msg.BootMs)));
    if (opts_.OnReboot) opts_.OnReboot(info);
  } else if (recovered) {
    log(Level::Success, fmt::format("Slave {} ({}) ist wieder erreichbar", info.Label(), key));
  } else if (first) {
    log(Level::Success, fmt::format("Erster Heartbeat von Slave {} ({})", info.Label(), key));
  }
  // A slave back with a new boot time yields the reboot event only.
  if (recovered && !reboot && opts_.OnOnline) opts_.OnOnline(info);

  sendAck(conn, from, now);
}

void Master::sendAck(net::UdpSocket* conn, const net::Endpoint& to, WallTime now) {
  protocol::Message ack = protocol::NewAck("master", UnixMillis(now), bootMs_);
  ack.IntervalMs = ToMillis(opts_.Interval);
  ack.Missed = opts_.Missed;
  std::string bytes = ack.Encode();
  Error err = conn->SendTo(
      to, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (err.ok()) {
    acks_.fetch_add(1, std::memory_order_relaxed);
  } else if (!stop_.closed()) {
    log(Level::Warn, fmt::format("ACK an {} senden: {}", to.AddrText(), err));
  }
}

MasterStats Master::Stats() const {
  MasterStats s;
  s.HeartbeatsReceived = heartbeats_.load(std::memory_order_relaxed);
  s.AcksSent = acks_.load(std::memory_order_relaxed);
  s.Malformed = malformed_.load(std::memory_order_relaxed);
  return s;
}

PeerInfo Master::peerInfoLocked(const peer& p, MonoTime now) {
  std::chrono::nanoseconds silent = now - (p.Seen ? p.lastSeenMono : startedMono_);
  if (silent < 0ns) silent = 0ns;
  PeerInfo info;
  info.Addr = p.Addr;
  info.ID = p.ID;
  info.Key = p.Key.empty() ? p.Addr : p.Key;
  info.Expected = p.Expected;
  info.Seen = p.Seen;
  info.Online = p.Online;
  info.Alerted = p.Alerted;
  info.LastSeenMs = p.Seen ? UnixMillis(p.LastSeen) : 0;
  info.FirstSeenMs = UnixMillis(p.FirstSeen);
  info.SilentMs = ToMillis(silent);
  info.BootMs = p.BootMs;
  info.Missed = opts_.Interval > 0ns ? silent / opts_.Interval : 0;
  return info;
}

}  // namespace orvitane::heartbeat
