// What the Windows service shares with every system: the status sequence its manager hears,
// the access list of its data folder and the event-log entries made from log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logbuf/buffer.h"
#include "main/service.h"
#include "platform/testutil_service.h"
#include "sys/service_control.h"
#include "sys/service_folder.h"
#include "sys/signals.h"

namespace orvitane {
namespace {

using platformtest::FakeServiceManager;
using sys::ServiceState;

enum class Step { kStarting, kRunning, kStopping, kStopped0, kStopped1, kPulse };

// What a report says, without its wait hint.
struct Seen {
  ServiceState state;
  uint32_t checkPoint;
  bool acceptsStop;
  uint32_t exitCode;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{state " << static_cast<int>(s.state) << ", check point " << s.checkPoint
      << ", accepts stop " << s.acceptsStop << ", exit " << s.exitCode << "}";
}

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Seen> want;
};

TEST(ServiceReporterTest, ReportsTheSequenceTheManagerExpects) {
  using enum Step;
  const Seen start1{ServiceState::kStartPending, 1, false, 0};
  const Seen start2{ServiceState::kStartPending, 2, false, 0};
  const Seen running{ServiceState::kRunning, 0, true, 0};
  const Seen stop1{ServiceState::kStopPending, 1, true, 0};
  const Seen stop2{ServiceState::kStopPending, 2, true, 0};
  const Seen stopped{ServiceState::kStopped, 0, false, 0};
  const Seen failed{ServiceState::kStopped, 0, false, 1};
  const std::vector<SequenceCase> cases = {
      {"start, run, stop", {kStarting, kRunning, kStopping, kStopped0}, {start1, running, stop1, stopped}},
      {"pending states advance their check point, running does not",
       {kStarting, kPulse, kRunning, kPulse, kStopping, kPulse, kStopped0, kPulse},
       {start1, start2, running, stop1, stop2, stopped}},
      // The control handler and the run's stopping hook both report the stop.
      {"a second stop request only advances", {kStarting, kRunning, kStopping, kStopping, kStopped0},
       {start1, running, stop1, stop2, stopped}},
      {"nothing goes back", {kStarting, kRunning, kStopping, kRunning, kStarting, kStopped0, kStopping, kStopped1},
       {start1, running, stop1, stopped}},
      {"a failed start ends with its exit code", {kStarting, kStopped1}, {start1, failed}},
      {"a stop while starting", {kStarting, kStopping, kStopped0}, {start1, stop1, stopped}},
      {"no pulse before the first report", {kPulse, kStarting}, {start1}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceManager manager;
    sys::ServiceReporter reporter(manager);
    for (Step step : c.steps) {
      Error err;
      switch (step) {
        case kStarting: err = reporter.Starting(); break;
        case kRunning: err = reporter.Running(); break;
        case kStopping: err = reporter.Stopping(); break;
        case kStopped0: err = reporter.Stopped(0); break;
        case kStopped1: err = reporter.Stopped(1); break;
        case kPulse: err = reporter.Pulse(); break;
      }
      EXPECT_TRUE(err.ok()) << err.message();
    }
    std::vector<Seen> seen;
    for (const sys::ServiceStatus& s : manager.statuses()) {
      seen.push_back({s.state, s.checkPoint, s.acceptsStop, s.exitCode});
      const bool pending = s.state == ServiceState::kStartPending || s.state == ServiceState::kStopPending;
      // The manager waits as long as the hint says for the next report of a pending state.
      if (pending) {
        EXPECT_GT(s.waitHintMs, 0u);
      } else {
        EXPECT_EQ(s.waitHintMs, 0u);
      }
    }
    EXPECT_EQ(seen, c.want);
  }
}

// The manager's stop comes as a call on its own thread, and must end the wait as a signal does.
TEST(ShutdownSignalTest, RaiseFromAnotherThreadEndsTheWait) {
  sys::ShutdownSignal signal;
  std::thread stopper([&signal] { signal.Raise(); });
  signal.Wait();
  stopper.join();
}

TEST(ServiceFolderTest, OnlySystemAdministratorsAndTheServiceAccount) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"S-1-5-19", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-19)"},
      {"S-1-5-80-1-2-3-4-5", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-80-1-2-3-4-5)"},
      // LocalSystem is already there once.
      {"S-1-5-18", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
      {"", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
  };
  for (const auto& [account, sddl] : cases) {
    EXPECT_EQ(sys::PrivateFolderSddl(account), sddl) << account;
  }
}

TEST(EventOfLogLineTest, KindByTheLevelTagTextWithoutStamp) {
  struct Case {
    std::string level;
    std::string msg;
    sys::EventKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"error", "UDP-Empfang: Zugriff verweigert", sys::EventKind::kError, "UDP-Empfang: Zugriff verweigert"},
      {"warn", "Ordner nicht synchronisiert: x", sys::EventKind::kWarning, "Ordner nicht synchronisiert: x"},
      {"info", "Konfiguration: C:\\ProgramData\\Orvitane\\config.json", sys::EventKind::kInformation,
       "Konfiguration: C:\\ProgramData\\Orvitane\\config.json"},
      {"success", "Überwachung gestartet (Modus master)", sys::EventKind::kInformation,
       "Überwachung gestartet (Modus master)"},
      // The console's escapes stay: text from the network reaches no viewer unneutralised.
      {"warn", "Slave \x1b[31m", sys::EventKind::kWarning, "Slave \\x1b[31m"},
      {"error", "", sys::EventKind::kError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level + " " + c.msg);
    entry::EventEntry e = entry::EventOfLogLine(logbuf::ConsoleLine(1700000000000, c.level, c.msg));
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.text, c.text);
  }
  // A line not in the log's form is kept whole, as information.
  entry::EventEntry odd = entry::EventOfLogLine("kurz\n");
  EXPECT_EQ(odd.kind, sys::EventKind::kInformation);
  EXPECT_EQ(odd.text, "kurz");
}

}  // namespace
}  // namespace orvitane
