/*
 * Runs the master's lifecycle and receive path. Start resolves the configured entries, binds the
 * UDP socket and launches a receive task and a supervision task; Stop closes the stop signal and
 * the socket and joins both. The receive task takes datagrams in batches and applies each batch's
 * heartbeats to the peer table under mu_. It then reports the resulting notices and acks every
 * heartbeat in one send batch, both outside the lock. The peer and resolution tables and the start
 * times are shared with the supervision code under mu_, and the counters are atomics read by
 * Stats.
 */
#include "heartbeat/master.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "sys/boot_clock.h"
#include "sys/thread_name.h"
#include "common/format.h"
#include "net/lookup.h"
#include "heartbeat/boot_label.h"
#include "heartbeat/recovery.h"

namespace orvitane::heartbeat {

using namespace std::chrono_literals;

namespace {

// Datagrams taken from the socket, and acks sent, per system call.
constexpr size_t kBatch = 32;

// Fills every unset option, so the rest of the engine never tests for zero or absent values; with
// all defaults the timeout is 5 s × 3 = 15 s.
MasterOptions withDefaults(MasterOptions o) {
  if (o.Interval <= 0ns) o.Interval = 5s;
  if (o.Missed < 1) o.Missed = 3;
  if (o.RecoverBeats < 1) o.RecoverBeats = 1;
  if (o.BootTime == WallTime{}) o.BootTime = sys::BootTime();
  if (!o.Logf) o.Logf = [](Level, std::string) {};
  if (!o.Lookup) o.Lookup = net::LookupIPv4;
  if (!o.Now) o.Now = ReadClocks;
  return o;
}

}  // namespace

// The initializers read opts_ after withDefaults, which works because opts_ is declared before
// timeout_ and bootMs_.
Master::Master(MasterOptions opts)
    : opts_(withDefaults(std::move(opts))),
      timeout_(opts_.Interval * opts_.Missed),
      bootMs_(UnixMillis(opts_.BootTime)) {}

// The task threads must end before the members they use are destroyed, and a still joinable
// std::thread would end the program when destroyed.
Master::~Master() { Stop(); }

std::unique_ptr<Master> NewMaster(MasterOptions opts) {
  return std::make_unique<Master>(std::move(opts));
}

Error Master::Start() {
  // lifeMu_ keeps Start and Stop from overlapping, so Stop never joins threads that Start is still
  // creating.
  MutexLock life(lifeMu_);
  {
    MutexLock lock(mu_);
    // A stopped engine is never started again, even when it was stopped before its start.
    if (conn_ || stop_.closed()) return Error("master läuft bereits");
    // These start times measure the silence of peers never heard, in checkPeers and
    // peerInfoLocked.
    const ClockReading now = opts_.Now();
    started_ = now.wall;
    startedMono_ = now.mono;
  }
  // Resolution fills the tables before any heartbeat can arrive; because it clears them first, a
  // Start that failed at binding can be repeated, since conn_ then stays empty.
  resolveExpected();

  auto openError = [this](const Error& cause) {
    return Error::Wrap(fmt::format("UDP-Port {} konnte nicht geöffnet werden", opts_.ListenPort),
                       cause);
  };
  // Port 0 passes and lets the system choose; LocalPort then reports the bound port.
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
  // The receive task turns at least this often also when nothing arrives, so that its pulse
  // tells a quiet engine from a wedged one.
  conn->SetReceiveTimeout(kPulsePeriod);
  // Each task beats its pulse on entry and rests it on exit, so Stalled turns false once the tasks
  // have ended.
  readThread_ = std::thread([this, conn] {
    sys::NameThisThread("udp-receive");
    readPulse_.Beat();
    readLoop(conn);
    readPulse_.Rest();
  });
  tickThread_ = std::thread([this] {
    sys::NameThisThread("master-check");
    tickPulse_.Beat();
    tickLoop();
    tickPulse_.Rest();
  });

  // With an empty slave list, applyHeartbeats marks every new sender as expected, so all of them
  // are supervised.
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
  // The signal closes before lifeMu_ is taken, so a tick task waiting on it wakes even while a
  // Start holds the lock.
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

bool Master::Stalled(std::chrono::nanoseconds limit) const {
  return readPulse_.Stalled(limit) || tickPulse_.Stalled(limit);
}

int Master::LocalPort() {
  MutexLock lock(mu_);
  return localPortLocked();
}

// The socket reports port 0 when it has no known port; the configured port is given then, and
// before Start.
int Master::localPortLocked() {
  if (conn_) {
    if (uint16_t port = conn_->LocalPort(); port != 0) return port;
  }
  return opts_.ListenPort;
}

void Master::readLoop(net::UdpSocket* conn) {
  // The buffers live as long as the task; nothing on this path allocates per datagram
  // except a decoded message's longer texts.
  std::vector<uint8_t> storage(kBatch * protocol::kMaxPacketSize);
  std::vector<net::ReceiveSlot> slots(kBatch);
  // Slot i owns its own kMaxPacketSize bytes of the shared buffer; slot 2, for example, starts at
  // byte 2 × kMaxPacketSize.
  for (size_t i = 0; i < kBatch; ++i) {
    slots[i].buffer = std::span<uint8_t>(storage.data() + i * protocol::kMaxPacketSize,
                                         protocol::kMaxPacketSize);
  }
  std::vector<heard> batch;
  batch.reserve(kBatch);
  std::vector<notice> notices;
  for (;;) {
    Result<size_t> got = conn->ReceiveBatch(slots);
    readPulse_.Beat();
    if (!got.ok()) {
      // Only a stop or a closed socket ends the task; any other error is logged and receiving goes
      // on.
      if (stop_.closed() || got.error().Is(net::kErrClosed)) return;
      if (got.error().Is(net::kErrTimeout)) continue;
      log(Level::Warn, fmt::format("UDP-Empfang: {}", got.error()));
      continue;
    }
    batch.clear();
    for (size_t i = 0; i < *got; ++i) {
      const net::Datagram& d = slots[i].got;
      // A datagram that did not fit is too long; its first bytes are not a message.
      if (d.truncated) {
        malformed_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      auto msg = protocol::Decode(
          std::string_view(reinterpret_cast<const char*>(slots[i].buffer.data()), d.size));
      if (!msg.ok()) {
        malformed_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // Acks are dropped without being counted or answered.
      if (msg->Type == protocol::kTypeAck) continue;
      batch.push_back(heard{d.from, std::move(*msg)});
    }
    if (batch.empty()) continue;
    // The count includes disabled senders, which applyHeartbeats skips but sendAcks still answers.
    heartbeats_.fetch_add(batch.size(), std::memory_order_relaxed);

    // The datagrams of one batch arrived together; one clock reading serves them all.
    const ClockReading clocks = opts_.Now();
    notices.clear();
    applyHeartbeats(batch, clocks, &notices);
    // Callbacks and log lines run after the lock is released, so a callback may call Snapshot.
    for (const notice& n : notices) report(n);
    sendAcks(conn, batch, clocks.wall);
  }
}

void Master::applyHeartbeats(const std::vector<heard>& batch, const ClockReading& clocks,
                             std::vector<notice>* notices) {
  const WallTime now = clocks.wall;
  const MonoTime monoNow = clocks.mono;
  MutexLock lock(mu_);
  for (const heard& h : batch) {
    const uint32_t addr = h.from.addr;
    if (!ignored_.empty() && ignored_.count(addr) > 0) continue;  // acknowledged only
    const protocol::Message& msg = h.msg;

    bool first;
    bool recovered;
    bool held = false;
    bool reboot = false;
    bool unknown = false;
    auto it = peers_.find(addr);
    if (it != peers_.end()) {
      peer& p = it->second;
      if (p.Key.empty()) {
        auto configured = expected_.find(addr);
        p.Key = configured != expected_.end() ? configured->second : p.Addr;
      }
      // A record created from the slave list has Seen false, so its first heartbeat also counts as
      // first.
      first = !p.Seen;
      // An alerted peer counts as back with the heartbeat that completes its row; until
      // then it stays offline and its boot time waits, so that a return with a new one
      // is still told as a reboot.
      bool holding = false;
      if (p.Alerted) {
        // With RecoverBeats 3, a row of 1 or 2 holds the peer offline, only row 1 sets held so the
        // line appears once, and row 3 recovers it.
        p.row = ExtendRow(p.row, monoNow - p.lastSeenMono, opts_.Interval);
        holding = p.row < opts_.RecoverBeats;
        held = holding && p.row == 1;
      }
      recovered = p.Alerted && !holding;
      p.Seen = true;
      p.LastSeen = now;
      p.lastSeenMono = monoNow;
      if (!holding) {
        p.Online = true;
        p.Alerted = false;
        p.LastAlert = MonoTime{};
        p.row = 0;
      }
      if (!msg.ID.empty() && msg.ID != p.ID) p.ID = msg.ID;
      // A reboot needs two differing boot times, each at least 1: stored 1000 and received 2000 is
      // a reboot, while stored 0 only records 2000.
      if (msg.BootMs >= 1 && !holding) {
        reboot = p.BootMs >= 1 && p.BootMs != msg.BootMs;
        p.BootMs = msg.BootMs;
      }
      if (p.FirstSeen == WallTime{}) p.FirstSeen = now;
    } else {
      peer p;
      p.addr = addr;
      p.Addr = h.from.AddrText();
      p.ID = msg.ID;
      auto configured = expected_.find(addr);
      p.Key = configured != expected_.end() ? configured->second : p.Addr;
      // With a slave list, a new sender is recorded and reported as unknown, but checkPeers never
      // alerts on it.
      p.Expected = opts_.Expected.empty();
      p.Seen = true;
      p.Online = true;
      p.BootMs = msg.BootMs;
      p.FirstSeen = now;
      p.LastSeen = now;
      p.lastSeenMono = monoNow;
      it = peers_.emplace(addr, std::move(p)).first;
      first = true;
      recovered = false;
      unknown = !opts_.Expected.empty();
    }
    // A peer that is simply alive costs no copy, no log line and no callback.
    if (first || recovered || held || reboot || unknown) {
      notices->push_back(notice{peerInfoLocked(it->second, monoNow), msg.BootMs, first,
                                recovered, held, reboot, unknown});
    }
  }
}

// OnFirst runs first. At most one line follows, chosen in the order unknown, reboot, recovered,
// first, and the held line may come after it.
void Master::report(const notice& n) {
  const PeerInfo& info = n.info;
  if (n.first && opts_.OnFirst) opts_.OnFirst(info);
  if (n.unknown) {
    log(Level::Warn,
        fmt::format("Heartbeat von nicht konfiguriertem Slave {} ({}) – nicht in der Slave-Liste",
                    info.Label(), info.Addr));
  } else if (n.reboot) {
    log(Level::Warn, fmt::format("Slave {} ({}) wurde neu gestartet – letzter Boot: {}",
                                 info.Label(), info.Addr, BootTimeLabel(n.bootMs)));
    if (opts_.OnReboot) opts_.OnReboot(info);
  } else if (n.recovered) {
    log(Level::Success, fmt::format("Slave {} ({}) ist wieder erreichbar", info.Label(), info.Addr));
  } else if (n.first) {
    log(Level::Success, fmt::format("Erster Heartbeat von Slave {} ({})", info.Label(), info.Addr));
  }
  if (n.held) {
    log(Level::Info, fmt::format("Slave {} ({}) sendet wieder – erreichbar nach {} Heartbeats in Folge",
                                 info.Label(), info.Addr, opts_.RecoverBeats));
  }
  // A slave back with a new boot time yields the reboot event only.
  if (n.recovered && !n.reboot && opts_.OnOnline) opts_.OnOnline(info);
}

void Master::sendAcks(net::UdpSocket* conn, const std::vector<heard>& batch, WallTime now) {
  // Every ack of a batch carries the same time, so one encoding serves them all.
  protocol::Message ack = protocol::NewAck("master", UnixMillis(now), bootMs_);
  // The ack gives each slave the master's interval in milliseconds and its missed-beat count.
  ack.IntervalMs = ToMillis(opts_.Interval);
  ack.Missed = opts_.Missed;
  const std::string bytes = ack.Encode();
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size());
  std::array<net::SendSlot, kBatch> acks;
  // count equals the batch size, since a receive fills at most kBatch slots.
  const size_t count = std::min(batch.size(), acks.size());
  for (size_t i = 0; i < count; ++i) acks[i] = net::SendSlot{batch[i].from, data, Error()};
  conn->SendBatch(std::span<net::SendSlot>(acks.data(), count));
  for (size_t i = 0; i < count; ++i) {
    if (acks[i].result.ok()) {
      acks_.fetch_add(1, std::memory_order_relaxed);
    } else if (!stop_.closed()) {
      log(Level::Warn, fmt::format("ACK an {} senden: {}", acks[i].to.AddrText(), acks[i].result));
    }
  }
}

// Each counter is loaded alone with relaxed order, so the three need not match one moment.
MasterStats Master::Stats() const {
  MasterStats s;
  s.HeartbeatsReceived = heartbeats_.load(std::memory_order_relaxed);
  s.AcksSent = acks_.load(std::memory_order_relaxed);
  s.Malformed = malformed_.load(std::memory_order_relaxed);
  return s;
}

PeerInfo Master::peerInfoLocked(const peer& p, MonoTime now) {
  // A never-seen peer is silent since the engine's start. Snapshot reads the clock before taking
  // the lock, so a heartbeat applied in between can make the span negative, which is then counted
  // as 0.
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
  // Whole intervals rounded down: 12.4 s of silence at a 5 s interval gives 2.
  info.Missed = opts_.Interval > 0ns ? silent / opts_.Interval : 0;
  return info;
}

}  // namespace orvitane::heartbeat
