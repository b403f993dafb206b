#include "alert/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alert/audio.h"
#include "alert/internal/lanes.h"
#include "alert/mail.h"
#include "common/format.h"
#include "common/thread_annotations.h"
#include "config/push_url.h"

namespace orvitane::alert {

namespace {

using namespace std::chrono_literals;

constexpr auto kAudioWindow = 5s;
// The lanes: one sound at a time; mails sent at the same time at most, more wait their turn.
constexpr size_t kSoundLane = 0;
constexpr size_t kMailLane = 1;
constexpr size_t kPushLane = 2;
constexpr size_t kSoundThreads = 1;
constexpr size_t kMailThreads = 8;
// A push with its attempts can take half a minute; a slow target must not hold up the mails.
constexpr size_t kPushThreads = 8;
constexpr auto kRecoverySpacing = std::chrono::minutes(1);
constexpr auto kRebootSpacing = 10s;
constexpr auto kMinOfflineSpacing = std::chrono::minutes(1);
// Keeps the spacing of an unvalidated, absurd repeat period from overflowing the clock's
// nanoseconds; far above every valid value (one week).
constexpr int64_t kMaxRepeatMinutes = int64_t{100} * 366 * 24 * 60;

const char kIncomplete[] =
    "E-Mail-Konfiguration unvollständig (Server, Absender und Empfänger erforderlich)";

// The recipient list as %v prints it: the configured texts separated by blanks in brackets.
std::string recipients(const config::MailConfig& cfg) {
  return fmt::format("[{}]", fmt::join(cfg.To, " "));
}

std::chrono::nanoseconds offlineSpacing(const config::AlertsConfig& cfg) {
  auto repeat = std::chrono::minutes(
      std::clamp<int64_t>(static_cast<int64_t>(cfg.RepeatMinutes), 0, kMaxRepeatMinutes));
  return std::max<std::chrono::nanoseconds>(kMinOfflineSpacing, repeat);
}

struct MailTexts {
  std::string subject;
  const char* title;
  const char* status;
};

MailTexts mailTexts(MailKind kind, const std::string& target) {
  switch (kind) {
    case MailKind::kOffline:
      return {fmt::format("Heartbeat-Alarm: {} nicht erreichbar", target), "Heartbeat-Alarm",
              "Das Ziel sendet keine Heartbeats mehr."};
    case MailKind::kRecovery:
      return {fmt::format("Heartbeat wiederhergestellt: {}", target), "Heartbeat wiederhergestellt",
              "Das Ziel sendet wieder Heartbeats."};
    case MailKind::kFlapping:
      return {fmt::format("Heartbeat-Alarm: {} flattert", target), "Heartbeat-Alarm",
              "Das Ziel wechselt ständig zwischen erreichbar und nicht erreichbar."};
    case MailKind::kReboot:
      break;
  }
  return {fmt::format("Neustart erkannt: {}", target), "Neustart erkannt",
          "Das Ziel wurde neu gestartet."};
}

std::string mailSentLine(MailKind kind, const std::string& to) {
  switch (kind) {
    case MailKind::kOffline:
      return fmt::format("Alarm-E-Mail an {} gesendet", to);
    case MailKind::kRecovery:
      return fmt::format("Info-E-Mail (Wiederherstellung) an {} gesendet", to);
    case MailKind::kFlapping:
      return fmt::format("Alarm-E-Mail (Flattern) an {} gesendet", to);
    case MailKind::kReboot:
      break;
  }
  return fmt::format("Info-E-Mail (Neustart) an {} gesendet", to);
}

std::string mailFailedLine(MailKind kind, const std::string& to, const Error& err) {
  if (kind == MailKind::kOffline || kind == MailKind::kFlapping) {
    return fmt::format("Alarm-E-Mail an {} fehlgeschlagen: {}", to, err);
  }
  return fmt::format("E-Mail an {} fehlgeschlagen: {}", to, err);
}

// Push lines name the target's host only: the rest of its URL may carry a token.
std::string pushSentLine(MailKind kind, const std::string& host) {
  switch (kind) {
    case MailKind::kOffline:
      return fmt::format("Alarm-Push an {} gesendet", host);
    case MailKind::kRecovery:
      return fmt::format("Info-Push (Wiederherstellung) an {} gesendet", host);
    case MailKind::kFlapping:
      return fmt::format("Alarm-Push (Flattern) an {} gesendet", host);
    case MailKind::kReboot:
      break;
  }
  return fmt::format("Info-Push (Neustart) an {} gesendet", host);
}

std::string pushFailedLine(MailKind kind, const std::string& host, const Error& err) {
  if (kind == MailKind::kOffline || kind == MailKind::kFlapping) {
    return fmt::format("Alarm-Push an {} fehlgeschlagen: {}", host, err);
  }
  return fmt::format("Push an {} fehlgeschlagen: {}", host, err);
}

PushEvent pushEvent(MailKind kind) {
  switch (kind) {
    case MailKind::kOffline:
      return PushEvent::kOffline;
    case MailKind::kRecovery:
      return PushEvent::kOnline;
    case MailKind::kFlapping:
      return PushEvent::kFlapping;
    case MailKind::kReboot:
      break;
  }
  return PushEvent::kReboot;
}

}  // namespace

std::string BuildMailBody(const std::string& title, const std::string& status,
                          const std::string& role, const std::string& target,
                          const std::string& detail, int64_t unixMillis) {
  return fmt::format(
      "{}\n\nRolle:      {}\nZiel:       {}\nZeitpunkt:  {}\nStatus:     {}\nDetails:    {}\n\n"
      "Diese Nachricht wurde automatisch vom Orvitane erzeugt.\n",
      title, role, target, FormatLocalDate(unixMillis), status, detail);
}

// What turns an accepted event into sounds and mails: the settings and throttling tables
// that decide, the outputs and counters the work uses, and the lanes it runs on.
struct Manager::Dispatcher {
  Dispatcher(LogFunc f, Outputs o, Clocks c)
      : out(std::move(o)), clocks(std::move(c)), logf(std::move(f)) {
    // Lambdas rather than function names: the outputs may be overloaded.
    if (!out.alarm) out.alarm = [](const std::string& file) { return Alarm(file); };
    if (!out.test) out.test = [](const std::string& file) { return Test(file); };
    if (!out.sendMail) {
      out.sendMail = [](const config::MailConfig& cfg, const std::string& subject,
                        const std::string& body) { return SendMail(cfg, subject, body); };
    }
    if (!out.sendPush) {
      out.sendPush = [](const config::PushTarget& target, const PushMessage& msg,
                        const PushLimits& limits) { return SendPush(target, msg, limits); };
    }
    if (!clocks.mono) clocks.mono = [] { return MonoClock::now(); };
    if (!clocks.wallMillis) clocks.wallMillis = NowUnixMillis;
  }

  // Fixed at construction; read without a lock.
  Outputs out;
  Clocks clocks;
  const LogFunc logf;

  std::atomic<uint64_t> offline{0};
  std::atomic<uint64_t> online{0};
  std::atomic<uint64_t> reboot{0};
  std::atomic<uint64_t> flapping{0};
  std::atomic<uint64_t> mailsSent{0};
  std::atomic<uint64_t> mailsFailed{0};
  std::atomic<uint64_t> pushesSent{0};
  std::atomic<uint64_t> pushesFailed{0};

  Mutex mu;
  std::optional<config::AlertsConfig> cfg GUARDED_BY(mu);  // none until the first Update
  std::unordered_map<std::string, MonoTime> lastAudio GUARDED_BY(mu);
  std::unordered_map<std::string, MonoTime> lastMail GUARDED_BY(mu);
  // The same keys and spacings as the mails, counted apart: either channel may be off.
  std::unordered_map<std::string, MonoTime> lastPush GUARDED_BY(mu);
  // Per peer reported offline (outageKey): when its silence began (wall milliseconds), until
  // it is back; the pushes tell how long an outage lasted.
  std::unordered_map<std::string, int64_t> silentSince GUARDED_BY(mu);

  void log(Level level, std::string msg) {
    if (logf) logf(level, std::move(msg));
  }

  std::optional<config::AlertsConfig> settings() EXCLUDES(mu) {
    MutexLock lock(mu);
    return cfg;
  }

  bool allowAudio(const std::string& target, MonoTime now) EXCLUDES(mu) {
    MutexLock lock(mu);
    auto it = lastAudio.find(target);
    if (it != lastAudio.end() && now - it->second < kAudioWindow) return false;
    lastAudio[target] = now;
    return true;
  }

  // Records the attempt when a mail for key is due; the attempt counts whether or not the
  // mail then goes out.
  bool mailDue(const std::string& key, std::chrono::nanoseconds spacing, MonoTime now)
      EXCLUDES(mu) {
    MutexLock lock(mu);
    return dueLocked(lastMail, key, spacing, now);
  }
  bool pushDue(const std::string& key, std::chrono::nanoseconds spacing, MonoTime now)
      EXCLUDES(mu) {
    MutexLock lock(mu);
    return dueLocked(lastPush, key, spacing, now);
  }
  static bool dueLocked(std::unordered_map<std::string, MonoTime>& last, const std::string& key,
                        std::chrono::nanoseconds spacing, MonoTime now) {
    auto it = last.find(key);
    if (it != last.end() && now - it->second < spacing) return false;
    last[key] = now;
    return true;
  }

  // A peer's outage goes by its address: the target text changes when a slave that was
  // silent since the start comes back under an ID of its own.
  static std::string outageKey(const std::string& target, const PeerFacts& facts) {
    return facts.address.empty() ? "target:" + target : "address:" + facts.address;
  }
  // An offline report: the silence so far, when known. Each report sets the start anew, so
  // one left over from an outage whose end was never reported does not count.
  std::optional<int64_t> outageSoFar(const std::string& key, int64_t wallNow, int64_t silentMs)
      EXCLUDES(mu) {
    if (silentMs < 0) return std::nullopt;
    MutexLock lock(mu);
    silentSince[key] = wallNow - silentMs;
    return silentMs;
  }
  // A peer back (online or rebooted): how long its outage lasted, when one was reported.
  std::optional<int64_t> outageEnded(const std::string& key, int64_t wallNow) EXCLUDES(mu) {
    MutexLock lock(mu);
    auto it = silentSince.find(key);
    if (it == silentSince.end()) return std::nullopt;
    int64_t since = it->second;
    silentSince.erase(it);
    return std::max<int64_t>(0, wallNow - since);
  }

  // The push message of an event, made when it arrives: its time is the event's.
  PushMessage pushMessage(MailKind kind, const std::string& role, const std::string& target,
                          const std::string& detail, const PeerFacts& facts, int64_t wallNow,
                          std::optional<int64_t> outageMs) {
    // Names from the network, shown as the mail shows them.
    const std::string shownTarget = Neutralised(target);
    MailTexts texts = mailTexts(kind, shownTarget);
    PushMessage msg;
    msg.event = pushEvent(kind);
    msg.role = Neutralised(role);
    msg.peer = Neutralised(facts.peer);
    msg.address = Neutralised(facts.address);
    msg.target = shownTarget;
    msg.timeMs = wallNow;
    msg.outageMs = outageMs;
    msg.subject = texts.subject;
    msg.text = BuildMailBody(texts.title, texts.status, msg.role, shownTarget, Neutralised(detail),
                             wallNow);
    return msg;
  }

  // The sounds and the mail run on lane threads; their throttling was decided when the event
  // arrived, as if each had started at once on a thread of its own.
  void playAlarm(const std::string& file) {
    if (Error err = out.alarm(file); !err.ok()) {
      log(Level::Error, fmt::format("Akustischer Alarm fehlgeschlagen: {}", err));
    }
  }

  void playRecovery() {
    // The custom file is for alarms only; a failed recovery tone is not worth a log line.
    (void)out.test("");
  }

  void playReboot(const std::string& file) {
    if (Error err = out.test(file); !err.ok()) {
      log(Level::Error, fmt::format("Neustart-Signalton fehlgeschlagen: {}", err));
    }
  }

  void sendMail(const std::string& target, MailKind kind, const std::string& role,
                const std::string& detail, const config::MailConfig& mail) {
    // Peer names and details come from the network: the mail shows them as the console
    // does, so control characters can neither shape the mail nor reach the SMTP stream.
    const std::string shownTarget = Neutralised(target);
    MailTexts texts = mailTexts(kind, shownTarget);
    std::string body = BuildMailBody(texts.title, texts.status, Neutralised(role), shownTarget,
                                     Neutralised(detail), clocks.wallMillis());
    Error err = out.sendMail(mail, texts.subject, body);
    ++(err.ok() ? mailsSent : mailsFailed);
    if (!err.ok()) {
      log(Level::Error, mailFailedLine(kind, recipients(mail), err));
    } else {
      log(Level::Success, mailSentLine(kind, recipients(mail)));
    }
  }

  void sendPush(const config::PushTarget& target, MailKind kind, const PushMessage& msg) {
    Error err = out.sendPush(target, msg, PushLimits{});
    ++(err.ok() ? pushesSent : pushesFailed);
    const std::string host = config::PushUrlHost(target.Url);
    if (!err.ok()) {
      log(Level::Error, pushFailedLine(kind, host, err));
    } else {
      log(Level::Success, pushSentLine(kind, host));
    }
  }

  // One piece of work per target, so that a slow target holds up no other.
  void spawnPushes(const std::vector<config::PushTarget>& targets, MailKind kind,
                   const PushMessage& msg) {
    for (const config::PushTarget& t : targets) {
      spawn(kPushLane, [this, t, kind, msg] { sendPush(t, kind, msg); });
    }
  }

  // An alarm (offline or flapping): the alarm sound, a mail and a round of pushes, the
  // latter two spaced like the offline alarms under their own key.
  void raiseAlarm(const config::AlertsConfig& cfg, MailKind kind, const std::string& keyPrefix,
                  const std::string& role, const std::string& target, const std::string& detail,
                  const PeerFacts& facts, MonoTime now, int64_t wallNow,
                  std::optional<int64_t> outage) {
    const std::string key = keyPrefix + target;
    if (cfg.Audio && allowAudio(target, now)) {
      spawnSound([this, file = cfg.AudioFile] { playAlarm(file); });
    }
    if (cfg.Mail && cfg.MailSettings.Configured() && mailDue(key, offlineSpacing(cfg), now)) {
      spawnMail([this, target, kind, role, detail, mail = cfg.MailSettings] {
        sendMail(target, kind, role, detail, mail);
      });
    }
    if (!cfg.Push.empty() && pushDue(key, offlineSpacing(cfg), now)) {
      spawnPushes(cfg.Push, kind, pushMessage(kind, role, target, detail, facts, wallNow, outage));
    }
  }

  void spawnSound(Lanes::Work work) { spawn(kSoundLane, std::move(work)); }
  void spawnMail(Lanes::Work work) { spawn(kMailLane, std::move(work)); }

  void spawn(size_t lane, Lanes::Work work) {
    if (Error err = lanes.Submit(lane, std::move(work)); !err.ok()) {
      log(Level::Error, fmt::format("Alarm konnte nicht gestartet werden: {}", err));
    }
  }

  // Sounds play one after the other anyway; mails go out side by side up to the limit.
  // Declared last: destroyed first, it waits for the work that uses the members above.
  Lanes lanes{kSoundThreads, kMailThreads, kPushThreads};
};

Manager::Manager(LogFunc logf, Outputs outputs, Clocks clocks)
    : dispatcher_(std::make_unique<Dispatcher>(std::move(logf), std::move(outputs),
                                               std::move(clocks))) {}

Manager::~Manager() { WaitIdle(); }

void Manager::Update(const config::AlertsConfig& cfg) {
  MutexLock lock(dispatcher_->mu);
  dispatcher_->cfg = cfg;
}

void Manager::Offline(const std::string& role, const std::string& target,
                      const std::string& detail) {
  Offline(role, target, detail, PeerFacts{});
}

void Manager::Online(const std::string& role, const std::string& target,
                     const std::string& detail) {
  Online(role, target, detail, PeerFacts{});
}

void Manager::Reboot(const std::string& role, const std::string& target,
                     const std::string& detail) {
  Reboot(role, target, detail, PeerFacts{});
}

void Manager::Offline(const std::string& role, const std::string& target,
                      const std::string& detail, const PeerFacts& facts) {
  auto cfg = dispatcher_->settings();
  if (!cfg) return;
  ++dispatcher_->offline;
  Dispatcher& d = *dispatcher_;
  const MonoTime now = d.clocks.mono();
  const int64_t wallNow = d.clocks.wallMillis();
  const std::optional<int64_t> outage =
      d.outageSoFar(Dispatcher::outageKey(target, facts), wallNow, facts.silentMs);
  d.raiseAlarm(*cfg, MailKind::kOffline, "offline:", role, target, detail, facts, now, wallNow,
               outage);
}

void Manager::Online(const std::string& role, const std::string& target,
                     const std::string& detail, const PeerFacts& facts) {
  auto cfg = dispatcher_->settings();
  if (!cfg) return;
  ++dispatcher_->online;
  Dispatcher& d = *dispatcher_;
  const MonoTime now = d.clocks.mono();
  const int64_t wallNow = d.clocks.wallMillis();
  const std::optional<int64_t> outage =
      d.outageEnded(Dispatcher::outageKey(target, facts), wallNow);
  // The recovery tone does not depend on NotifyRecovery.
  if (cfg->Audio && d.allowAudio(target, now)) {
    d.spawnSound([&d] { d.playRecovery(); });
  }
  if (cfg->NotifyRecovery && cfg->Mail && cfg->MailSettings.Configured() &&
      d.mailDue("online:" + target, kRecoverySpacing, now)) {
    d.spawnMail([&d, target, role, detail, mail = cfg->MailSettings] {
      d.sendMail(target, MailKind::kRecovery, role, detail, mail);
    });
  }
  if (cfg->NotifyRecovery && !cfg->Push.empty() &&
      d.pushDue("online:" + target, kRecoverySpacing, now)) {
    d.spawnPushes(cfg->Push, MailKind::kRecovery,
                  d.pushMessage(MailKind::kRecovery, role, target, detail, facts, wallNow, outage));
  }
}

void Manager::Reboot(const std::string& role, const std::string& target,
                     const std::string& detail, const PeerFacts& facts) {
  auto cfg = dispatcher_->settings();
  if (!cfg) return;
  Dispatcher& d = *dispatcher_;
  const int64_t wallNow = d.clocks.wallMillis();
  // A peer back with a new boot time ends its outage, whether reboots alert or not.
  const std::optional<int64_t> outage =
      d.outageEnded(Dispatcher::outageKey(target, facts), wallNow);
  if (!cfg->NotifyReboot) return;
  ++dispatcher_->reboot;
  const MonoTime now = d.clocks.mono();
  if (cfg->Audio && d.allowAudio(target, now)) {
    d.spawnSound([&d, file = cfg->AudioFile] { d.playReboot(file); });
  }
  if (cfg->Mail && cfg->MailSettings.Configured() &&
      d.mailDue("reboot:" + target, kRebootSpacing, now)) {
    d.spawnMail([&d, target, role, detail, mail = cfg->MailSettings] {
      d.sendMail(target, MailKind::kReboot, role, detail, mail);
    });
  }
  if (!cfg->Push.empty() && d.pushDue("reboot:" + target, kRebootSpacing, now)) {
    d.spawnPushes(cfg->Push, MailKind::kReboot,
                  d.pushMessage(MailKind::kReboot, role, target, detail, facts, wallNow, outage));
  }
}

void Manager::Flapping(const std::string& role, const std::string& target,
                       const std::string& detail, const PeerFacts& facts) {
  auto cfg = dispatcher_->settings();
  if (!cfg) return;
  ++dispatcher_->flapping;
  Dispatcher& d = *dispatcher_;
  d.raiseAlarm(*cfg, MailKind::kFlapping, "flapping:", role, target, detail, facts,
               d.clocks.mono(), d.clocks.wallMillis(), std::nullopt);
}

Error Manager::TestAudio(const std::string& file) {
  if (Error err = dispatcher_->out.test(file); !err.ok()) {
    dispatcher_->log(Level::Error, fmt::format("Audio-Test fehlgeschlagen: {}", err));
    return err;
  }
  dispatcher_->log(Level::Info, file.empty() ? "Audio-Test ausgeführt"
                                             : "Audio-Test mit eigener Datei ausgeführt");
  return Error();
}

Error Manager::TestMail(const config::MailConfig& cfg) {
  if (!cfg.Configured()) return Error(kIncomplete);
  std::string body = fmt::format(
      "Dies ist eine Testnachricht des Orvitanes.\n\nWenn Sie diese E-Mail lesen, funktioniert "
      "der SMTP-Versand.\nZeitpunkt: {}\n",
      FormatLocalDate(dispatcher_->clocks.wallMillis()));
  if (Error err = dispatcher_->out.sendMail(cfg, "Orvitane \u2013 Testnachricht", body);
      !err.ok()) {
    dispatcher_->log(Level::Error, fmt::format("Test-E-Mail fehlgeschlagen: {}", err));
    return err;
  }
  dispatcher_->log(Level::Success,
                   fmt::format("Test-E-Mail erfolgreich an {} gesendet", recipients(cfg)));
  return Error();
}

Error Manager::TestPush(const config::PushTarget& target) {
  Dispatcher& d = *dispatcher_;
  PushMessage msg;
  msg.event = PushEvent::kTest;
  msg.timeMs = d.clocks.wallMillis();
  msg.subject = "Orvitane \u2013 Testnachricht";
  msg.text = fmt::format(
      "Dies ist eine Testnachricht des Orvitanes.\n\nWenn Sie diese Nachricht lesen, "
      "funktioniert der Push-Versand.\nZeitpunkt: {}\n",
      FormatLocalDate(msg.timeMs));
  // One attempt: the page waits for the answer.
  PushLimits once;
  once.attempts = 1;
  const std::string host = config::PushUrlHost(target.Url);
  if (Error err = d.out.sendPush(target, msg, once); !err.ok()) {
    Error shown = Error::Wrap(fmt::format("Test-Push an {} fehlgeschlagen", host), err);
    d.log(Level::Error, shown.message());
    return shown;
  }
  d.log(Level::Success, fmt::format("Test-Push an {} erfolgreich gesendet", host));
  return Error();
}

Counts Manager::Counted() const {
  Counts c;
  c.Offline = dispatcher_->offline.load();
  c.Online = dispatcher_->online.load();
  c.Reboot = dispatcher_->reboot.load();
  c.Flapping = dispatcher_->flapping.load();
  c.MailsSent = dispatcher_->mailsSent.load();
  c.MailsFailed = dispatcher_->mailsFailed.load();
  c.PushesSent = dispatcher_->pushesSent.load();
  c.PushesFailed = dispatcher_->pushesFailed.load();
  return c;
}

void Manager::WaitIdle() { dispatcher_->lanes.WaitIdle(); }

bool Manager::WaitIdleFor(std::chrono::nanoseconds limit) {
  return dispatcher_->lanes.WaitIdleUntil(MonoClock::now() + limit);
}

}  // namespace orvitane::alert
