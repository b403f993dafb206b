// The alert manager: turns the engines' events (a peer fell silent, is heard again, was
// rebooted) into throttled sounds, mails and push messages, and runs the page's sound, mail
// and push tests.
// Thread-safety: every method may be called from any thread at once. The event methods return
// at once, having decided the throttling; the sounds, mails and pushes they raise run on
// worker threads that the manager owns: sounds on one worker, one after the other, mails on
// up to eight side by side, pushes (one per target) on up to eight more. What arrives while
// the workers are busy waits, in the order it came, in a queue per kind; the queues have no
// length limit, the throttling bounds what enters them (one sound per peer in 5 s, one mail
// and one round of pushes per peer and kind in its spacing). Workers start when work arrives
// and end when their queue is empty. The manager's lock is a leaf, held only to copy the
// settings or to test and record a throttling time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "common/log.h"
#include "alert/push.h"
#include "config/config.h"

namespace orvitane::alert {

// Where sounds and mails go. An empty member uses the real output (Alarm, Test, SendMail);
// tests put fakes here.
struct Outputs {
  std::function<Error(const std::string& file)> alarm;  // empty: alert::Alarm
  std::function<Error(const std::string& file)> test;   // empty: alert::Test
  std::function<Error(const config::MailConfig&, const std::string& subject,
                      const std::string& body)>
      sendMail;  // empty: alert::SendMail
  std::function<Error(const config::PushTarget&, const PushMessage&, const PushLimits&)>
      sendPush;  // empty: alert::SendPush
};

// What the push messages tell about the peer beyond the texts of the mail.
struct PeerFacts {
  std::string peer;     // its name: a slave's ID or address, a slave's master as configured
  std::string address;  // its address
  // How long it has been silent when it is reported offline; below 0 when unknown.
  int64_t silentMs = -1;
};

// The clocks the manager reads; an empty member uses the real clock. Tests drive time here.
struct Clocks {
  std::function<MonoTime()> mono;       // throttling decisions; empty: steady clock
  std::function<int64_t()> wallMillis;  // the time shown in mails; empty: NowUnixMillis
};

// The mail kinds; each has its own event key prefix, spacing, subject and log lines.
enum class MailKind { kOffline = 0, kRecovery = 1, kReboot = 2, kFlapping = 3 };

// The body of an alert mail: the title, an empty line, the lines Rolle, Ziel, Zeitpunkt
// (local "dd.mm.yyyy hh:mm:ss" of unixMillis), Status and Details with their values in the
// 13th column, an empty line and the closing sentence; every line ends in a line feed.
std::string BuildMailBody(const std::string& title, const std::string& status,
                          const std::string& role, const std::string& target,
                          const std::string& detail, int64_t unixMillis);

// What the manager has done since it was made, for the metrics.
struct Counts {
  uint64_t Offline = 0;  // events that raised an alert, by kind
  uint64_t Online = 0;
  uint64_t Reboot = 0;
  uint64_t Flapping = 0;
  uint64_t MailsSent = 0;  // alert mails, the page's tests not included
  uint64_t MailsFailed = 0;
  uint64_t PushesSent = 0;  // alert pushes, one per target; the page's tests not included
  uint64_t PushesFailed = 0;
};

class Manager {
 public:
  // logf may be empty (lines are then dropped). Nothing sounds and nothing is mailed until
  // the first Update.
  explicit Manager(LogFunc logf, Outputs outputs = {}, Clocks clocks = {});
  // Waits until every queued and running sound and mail has ended and joins the workers; a
  // program that must end sooner asks WaitIdleFor first and ends without destroying the
  // manager.
  ~Manager();

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Replaces the alert settings; the throttling tables carry on.
  void Update(const config::AlertsConfig& cfg);

  // The events. role is "Master" or "Slave", target names the peer (and forms the
  // throttling keys), detail is one sentence for the mail.
  void Offline(const std::string& role, const std::string& target, const std::string& detail);
  void Online(const std::string& role, const std::string& target, const std::string& detail);
  void Reboot(const std::string& role, const std::string& target, const std::string& detail);
  // The same with the facts that push messages carry.
  void Offline(const std::string& role, const std::string& target, const std::string& detail,
               const PeerFacts& facts);
  void Online(const std::string& role, const std::string& target, const std::string& detail,
              const PeerFacts& facts);
  void Reboot(const std::string& role, const std::string& target, const std::string& detail,
              const PeerFacts& facts);
  // The peer keeps going offline and coming back: one alarm (the alarm sound, a mail and
  // pushes) spaced like the offline alarms, after which the caller holds back its others.
  void Flapping(const std::string& role, const std::string& target, const std::string& detail,
                const PeerFacts& facts);

  // The page's sound test: Test(file) in the caller's thread, no throttling, whatever the
  // Audio switch says. Logs and returns a failure.
  Error TestAudio(const std::string& file);
  // The page's mail test in the caller's thread, whatever the Mail switch says. An incomplete
  // account fails without a log line; a send failure is logged and returned.
  Error TestMail(const config::MailConfig& cfg);
  // The page's push test in the caller's thread, one attempt: a test message to the target.
  // The outcome is logged with the target's host and returned.
  Error TestPush(const config::PushTarget& target);

  Counts Counted() const;

  // Blocks until both queues are empty and every sound and mail raised so far has ended.
  // Not from an output (it would wait for itself).
  void WaitIdle();
  // The same, for at most `limit`; false when work is still queued or running then, which
  // carries on.
  bool WaitIdleFor(std::chrono::nanoseconds limit);

 private:
  struct Dispatcher;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace orvitane::alert
