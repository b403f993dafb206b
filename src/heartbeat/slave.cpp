#include "heartbeat/slave.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sys/boot_clock.h"
#include "sys/thread_name.h"
#include "common/format.h"
#include "config/config.h"
#include "net/lookup.h"
#include "heartbeat/boot_label.h"
#include "heartbeat/recovery.h"
#include "heartbeat/internal/slave_time.h"
#include "net/host_port.h"

namespace orvitane::heartbeat {

using namespace std::chrono_literals;

namespace {

// The options with every default filled in: local settings, boot time, log sink and seams.
SlaveOptions withDefaults(SlaveOptions o) {
  if (o.Interval <= std::chrono::nanoseconds::zero()) o.Interval = 5s;
  if (o.Missed < 1) o.Missed = 3;
  if (o.RecoverBeats < 1) o.RecoverBeats = 1;
  if (o.BootTime == WallTime{}) o.BootTime = sys::BootTime();
  if (!o.Logf) o.Logf = [](Level, std::string) {};
  if (!o.Lookup) {
    o.Lookup = [](const std::string& host) -> Result<std::string> {
      return net::LookupIPv4(host);
    };
  }
  if (!o.SendTo) {
    o.SendTo = [](net::UdpSocket& conn, const net::Endpoint& to, std::span<const uint8_t> data) {
      return conn.SendTo(to, data);
    };
  }
  if (!o.Now) o.Now = ReadClocks;
  return o;
}

}  // namespace

Slave::Slave(SlaveOptions opts)
    : opts_(withDefaults(std::move(opts))),
      bootMs_(std::max<int64_t>(UnixMillis(opts_.BootTime), 0)) {
  MutexLock lock(mu_);
  interval_ = opts_.Interval;
  missed_ = opts_.Missed;
  timeout_ = MulSaturated(interval_, missed_);
}

Slave::~Slave() { Stop(); }

std::unique_ptr<Slave> NewSlave(SlaveOptions opts) {
  return std::make_unique<Slave>(std::move(opts));
}

namespace {

// Adds v to a small set of values seen; true when it is new. The set stays bounded, so a
// peer sending ever new values cannot grow it (it is then merely quiet).
bool remember(std::set<int64_t>& seen, int64_t v) {
  constexpr size_t kMaxRemembered = 32;
  if (seen.size() >= kMaxRemembered) return false;
  return seen.insert(v).second;
}

}  // namespace

void Slave::log(Level level, std::string msg) const { opts_.Logf(level, std::move(msg)); }

Result<net::Endpoint> Slave::resolveMaster() const {
  auto fail = [this](const Error& cause) {
    return Error::Wrap(fmt::format("Master-Adresse {}:{}", opts_.MasterHost, opts_.MasterPort),
                       cause);
  };
  if (opts_.MasterPort < 0 || opts_.MasterPort > 65535) {
    return fail(Error(fmt::format("ungültiger Port {}", opts_.MasterPort)));
  }
  // The address text as a network address is written, so that a host in brackets
  // ("[192.168.1.10]") is taken without them.
  auto hp = net::SplitHostPort(
      net::JoinHostPort(opts_.MasterHost, std::to_string(opts_.MasterPort)));
  if (!hp.ok()) return fail(hp.error());
  // The lookup takes IPv4 literals as they are, refuses IPv6 ones and gives the first IPv4
  // address of a name.
  auto ip = opts_.Lookup(hp->host);
  if (!ip.ok()) return fail(ip.error());
  uint32_t addr = 0;
  if (!net::ParseIPv4(*ip, &addr)) return fail(Error(fmt::format("{} ist keine IPv4-Adresse", *ip)));
  return net::Endpoint{addr, static_cast<uint16_t>(opts_.MasterPort)};
}

Error Slave::Start() {
  MutexLock run(runMu_);
  // A stopped engine stays stopped: its stop signal is closed for good.
  if (conn_ || stop_.closed()) return Error("slave läuft bereits");
  auto master = resolveMaster();
  if (!master.ok()) return master.error();
  auto conn = net::UdpSocket::Bind(0);
  if (!conn.ok()) return Error::Wrap("UDP-Socket", conn.error());
  conn_ = std::move(*conn);

  const net::Endpoint ep = *master;
  const std::string masterText = fmt::format("{}:{}", ep.AddrText(), ep.port);
  {
    MutexLock lock(mu_);
    masterText_ = masterText;
    started_ = opts_.Now();
  }
  net::UdpSocket& sock = *conn_;
  // The receive task turns at least this often also when no ack arrives, so that its pulse
  // tells a quiet engine from a wedged one.
  sock.SetReceiveTimeout(kPulsePeriod);
  tasks_.emplace_back([this, &sock, ep] {
    sys::NameThisThread("udp-send");
    sendLoop(sock, ep);
    sendPulse_.Rest();
  });
  tasks_.emplace_back([this, &sock, ep] {
    sys::NameThisThread("udp-receive");
    readPulse_.Beat();
    readLoop(sock, ep);
    readPulse_.Rest();
  });
  tasks_.emplace_back([this] {
    sys::NameThisThread("slave-check");
    checkPulse_.Beat();
    checkLoop();
    checkPulse_.Rest();
  });

  log(Level::Info,
      fmt::format("Slave {} gestartet – sende alle {} an {} (Timeout {})", Quoted(opts_.ID),
                  Span(currentInterval()), masterText, Span(currentTimeout())));
  return Error();
}

void Slave::Stop() {
  MutexLock run(runMu_);
  if (stop_.Close()) {
    sendReset_.Close();
    checkReset_.Close();
    if (conn_) conn_->Close();  // releases the blocked receive
  }
  // A second caller waits here on runMu_ until the first has joined every task.
  for (auto& t : tasks_) t.join();
  tasks_.clear();
}

Slave::Duration Slave::currentInterval() {
  MutexLock lock(mu_);
  return interval_;
}

Slave::Duration Slave::currentTimeout() {
  MutexLock lock(mu_);
  return timeout_;
}

void Slave::sendLoop(net::UdpSocket& conn, net::Endpoint master) {
  sendPulse_.Beat();
  send(conn, master);
  MonoTime deadline = AddSaturated(MonoClock::now(), currentInterval());
  for (;;) {
    // The interval may be long: waiting for it is rest, not a stall.
    sendPulse_.Rest();
    const ResetSignal::Wake wake = sendReset_.WaitUntil(deadline);
    sendPulse_.Beat();
    switch (wake) {
      case ResetSignal::Wake::kStop:
        return;
      case ResetSignal::Wake::kTimer:
        send(conn, master);
        break;
      case ResetSignal::Wake::kReset:
        break;  // new settings: one new interval from now on
    }
    deadline = AddSaturated(MonoClock::now(), currentInterval());
  }
}

void Slave::send(net::UdpSocket& conn, const net::Endpoint& master) {
  const ClockReading now = opts_.Now();
  const std::string data = protocol::NewHeartbeat(opts_.ID, UnixMillis(now.wall), bootMs_).Encode();
  const Error err = opts_.SendTo(
      conn, master,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  int64_t oldErrs = 0;
  {
    MutexLock lock(mu_);
    ++sent_;
    lastSend_ = now;
    oldErrs = writeErrs_;
    if (!err.ok()) {
      ++writeErrs_;
      lastError_ = err.message();
    } else {
      writeErrs_ = 0;
      lastError_.clear();
    }
  }
  if (!err.ok()) {
    // A send that loses the race with Stop's close is no failure worth a line.
    if (oldErrs == 0 && !stop_.closed()) {
      log(Level::Warn, fmt::format("Heartbeat senden fehlgeschlagen: {}", err));
    }
  } else if (oldErrs >= 1) {
    log(Level::Info, "Heartbeat senden funktioniert wieder");
  }
}

void Slave::readLoop(net::UdpSocket& conn, net::Endpoint master) {
  std::vector<uint8_t> buf(protocol::kMaxPacketSize);
  for (;;) {
    auto got = conn.Receive(buf);
    readPulse_.Beat();
    if (!got.ok()) {
      if (stop_.closed() || got.error().Is(net::kErrClosed)) return;
      if (got.error().Is(net::kErrTimeout)) continue;
      log(Level::Warn, fmt::format("ACK-Empfang: {}", got.error()));
      continue;
    }
    // Only the master's own address and port; a datagram too long for the buffer is
    // dropped rather than read as its first bytes.
    if (got->from != master || got->truncated) continue;
    auto msg =
        protocol::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
    if (!msg.ok() || msg->Type != protocol::kTypeAck) continue;
    handleAck(*msg);
  }
}

void Slave::handleAck(const protocol::Message& msg) {
  const ClockReading now = opts_.Now();
  bool reboot = false;
  bool first = false;
  bool held = false;  // answering again, but short of RecoverBeats in a row
  SlaveState state;
  {
    MutexLock lock(mu_);
    // While the master counts as silent, its boot time waits for the ack that completes the
    // row, so that a return with a new one is told as a reboot then.
    bool holding = false;
    if (alerted_) {
      row_ = ExtendRow(row_, lastAck_ ? now.mono - lastAck_->mono : Duration::max(), interval_);
      holding = row_ < opts_.RecoverBeats;
      held = holding && row_ == 1;
    }
    lastAck_ = now;
    first = !gotAck_;
    gotAck_ = true;
    ++acks_;
    if (msg.BootMs >= 1 && !holding) {
      reboot = masterMs_ >= 1 && masterMs_ != msg.BootMs;
      masterMs_ = msg.BootMs;
    }
    // The round trip runs from the latest heartbeat; acks are not matched to heartbeats, so
    // a late one (10 s or more) says nothing about the path and is not taken.
    if (lastSend_) {
      const Duration d = now.mono - lastSend_->mono;
      if (d >= Duration::zero() && d < 10s) rttMs_ = ToMillis(d);
    }
    state = statusLocked(silentLocked(now.mono));
  }
  applyMasterSettings(msg.IntervalMs, msg.Missed);
  if (held) {
    log(Level::Info, fmt::format("Master {} antwortet wieder – erreichbar nach {} Antworten in Folge",
                                 state.Master, opts_.RecoverBeats));
  }
  if (reboot) {
    log(Level::Warn, fmt::format("Master {} wurde neu gestartet – letzter Boot: {}", state.Master,
                                 BootTimeLabel(state.MasterBootMs)));
    if (opts_.OnReboot) opts_.OnReboot(state);
  }
  if (first && opts_.OnFirstAck) opts_.OnFirstAck(state);
}

void Slave::applyMasterSettings(int64_t intervalMs, int64_t missed) {
  if (intervalMs < 1 && missed < 1) return;  // an ack without settings
  // Only what our own configuration would allow is taken: a single ack must not make this
  // slave send a thousand heartbeats a second or never raise an alarm.
  constexpr int64_t kMinMs = config::kMinIntervalSeconds * 1000;
  constexpr int64_t kMaxMs = config::kMaxIntervalSeconds * 1000;
  const bool intervalOk = intervalMs >= kMinMs && intervalMs <= kMaxMs;
  const bool missedOk = missed >= config::kMinMissedBeats && missed <= config::kMaxMissedBeats;
  std::vector<std::string> warnings;
  Duration interval;
  Duration timeout;
  {
    MutexLock lock(mu_);
    if (intervalMs >= 1 && !intervalOk && remember(badIntervals_, intervalMs)) {
      warnings.push_back(fmt::format(
          "Intervall vom Master ignoriert: {} ms (erlaubt: {} bis {} s)", intervalMs,
          config::kMinIntervalSeconds, config::kMaxIntervalSeconds));
    }
    if (missed >= 1 && !missedOk && remember(badMissed_, missed)) {
      warnings.push_back(fmt::format(
          "Anzahl verpasster Heartbeats vom Master ignoriert: {} (erlaubt: {} bis {})", missed,
          config::kMinMissedBeats, config::kMaxMissedBeats));
    }
    const Duration newInterval = intervalOk ? MillisSaturated(intervalMs) : interval_;
    const int64_t newMissed = missedOk ? missed : missed_;
    if ((!intervalOk && !missedOk) ||
        (newInterval == interval_ && newMissed == missed_ && synced_)) {
      interval = Duration::zero();
    } else {
      interval_ = newInterval;
      missed_ = newMissed;
      timeout_ = MulSaturated(newInterval, newMissed);
      synced_ = true;
      interval = interval_;
      timeout = timeout_;
    }
  }
  for (std::string& w : warnings) log(Level::Warn, std::move(w));
  if (interval == Duration::zero()) return;
  sendReset_.Notify();
  checkReset_.Notify();
  log(Level::Info, fmt::format("Einstellungen vom Master übernommen: Intervall {}, Timeout {}",
                               Span(interval), Span(timeout)));
}

}  // namespace orvitane::heartbeat
