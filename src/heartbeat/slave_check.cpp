// The slave's supervision of its master: the check task, one check, and the state copies.
#include <fmt/format.h>

#include <algorithm>

#include "common/format.h"
#include "heartbeat/slave.h"
#include "heartbeat/internal/slave_time.h"

namespace orvitane::heartbeat {

using namespace std::chrono_literals;

std::chrono::nanoseconds Slave::checkEvery() {
  // With a 5 s interval, 5 s ÷ 4 = 1.25 s is clamped down to 1 s; with 200 ms, 50 ms is raised to
  // 100 ms.
  return std::clamp<Duration>(currentInterval() / 4, 100ms, 1s);
}

void Slave::checkLoop() {
  // The deadline is taken afresh from the real monotonic clock after every wake, so a reset from
  // new master settings starts a full new period at once.
  MonoTime deadline = AddSaturated(MonoClock::now(), checkEvery());
  for (;;) {
    const ResetSignal::Wake wake = checkReset_.WaitUntil(deadline);
    // Each wait lasts at most one check period (1 s at most), so this pulse never rests and beats
    // at every turn.
    checkPulse_.Beat();
    switch (wake) {
      case ResetSignal::Wake::kStop:
        return;
      case ResetSignal::Wake::kTimer:
        // The check uses the Now seam, so tests with their own clock see the same times as
        // handleAck.
        evaluate(opts_.Now().mono);
        break;
      case ResetSignal::Wake::kReset:
        break;  // a new interval: the new period starts now
    }
    deadline = AddSaturated(MonoClock::now(), checkEvery());
  }
}

void Slave::evaluate(MonoTime now) {
  enum class Event { kNone, kOffline, kOnline };
  Event event = Event::kNone;
  Duration timeout;
  SlaveState state;
  {
    MutexLock lock(mu_);
    const Duration silent = silentLocked(now);
    timeout = timeout_;
    // The comparison is strict: with a 5 s interval and 3 missed beats the timeout is 15 s, so a
    // silence of exactly 15 s still counts as reachable.
    if (silent > timeout) {
      connected_ = false;
      row_ = 0;  // a row towards a return that fell silent again starts over
      if (!alerted_) {
        alerted_ = true;
        lastAlert_ = now;
        event = Event::kOffline;
      } else if (opts_.RepeatEvery > Duration::zero() && now - lastAlert_ >= opts_.RepeatEvery) {
        lastAlert_ = now;
        event = Event::kOffline;
      }
    } else if (alerted_ && row_ < opts_.RecoverBeats) {
      connected_ = false;  // answering again, but not yet often enough in a row
    } else {
      // Reachable once the master has answered at all and not been silent too long.
      connected_ = gotAck_;
      // Online is raised only when coming back from an alert, never for a first ack.
      if (alerted_ && gotAck_) {
        alerted_ = false;
        lastAlert_ = MonoTime{};
        row_ = 0;
        event = Event::kOnline;
      }
    }
    // The state is copied under the lock, so the log lines and callbacks below run on a consistent
    // copy without holding mu_.
    state = statusLocked(silent);
  }

  if (event == Event::kOffline) {
    // GotAck tells a master that went silent from one that never answered; SilentMs / 1000
    // truncates, so 15999 ms is logged as 15 s.
    if (state.GotAck) {
      log(Level::Error, fmt::format("Master {} antwortet seit {} s nicht mehr (Timeout {})",
                                    state.Master, state.SilentMs / 1000, Span(timeout)));
    } else {
      log(Level::Error, fmt::format("Master {} hat noch nicht geantwortet (Timeout {})",
                                    state.Master, Span(timeout)));
    }
    if (opts_.OnOffline) opts_.OnOffline(state);
  } else if (event == Event::kOnline) {
    log(Level::Success, fmt::format("Master {} antwortet wieder", state.Master));
    if (opts_.OnOnline) opts_.OnOnline(state);
  }
}

bool Slave::Stalled(std::chrono::nanoseconds limit) const {
  // A resting pulse never counts as stalled, so a stopped engine, or a send task waiting out its
  // interval, gives false.
  return sendPulse_.Stalled(limit) || readPulse_.Stalled(limit) || checkPulse_.Stalled(limit);
}

SlaveState Slave::Snapshot() {
  // The clock is read before the lock is taken, so the time spent waiting for mu_ is not counted
  // as silence.
  const MonoTime now = opts_.Now().mono;
  MutexLock lock(mu_);
  return statusLocked(silentLocked(now));
}

Slave::Duration Slave::silentLocked(MonoTime now) {
  // Before Start there is nothing to be silent about.
  if (!started_) return Duration::zero();
  // Until the first ack, silence runs from Start, so a master that never answers is alerted one
  // timeout after Start.
  const MonoTime base = lastAck_ ? lastAck_->mono : started_->mono;
  // A test time earlier than the base would give a negative silence; it is clamped to zero.
  return std::max(now - base, Duration::zero());
}

SlaveState Slave::statusLocked(Duration silent) {
  SlaveState s;
  s.Master = masterText_;
  s.ID = opts_.ID;
  s.Connected = connected_;
  s.Alerted = alerted_;
  s.GotAck = gotAck_;
  s.LastAckMs = lastAck_ ? UnixMillis(lastAck_->wall) : 0;
  s.LastSendMs = lastSend_ ? UnixMillis(lastSend_->wall) : 0;
  s.RTTMs = rttMs_;
  s.Sent = sent_;
  s.Acks = acks_;
  s.StartedAtMs = started_ ? UnixMillis(started_->wall) : 0;
  s.IntervalMs = ToMillis(interval_);
  s.TimeoutMs = ToMillis(timeout_);
  s.SilentMs = ToMillis(silent);
  s.BootTimeMs = bootMs_;
  s.MasterBootMs = masterMs_;
  s.IntervalFromMaster = synced_;
  s.Missed = missed_;
  s.LastError = lastError_;
  return s;
}

}  // namespace orvitane::heartbeat
