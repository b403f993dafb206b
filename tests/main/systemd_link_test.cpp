// The service manager's view: the status line, the watchdog's timing, journal text.
#include "main/systemd_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/banner.h"

namespace orvitane::entry {
namespace {

using namespace std::chrono_literals;

app::Metrics metricsOf(std::string mode, std::vector<bool> up) {
  app::Metrics m;
  m.Mode = std::move(mode);
  for (bool u : up) {
    app::PeerMetrics p;
    p.Up = u;
    m.Peers.push_back(p);
  }
  return m;
}

TEST(SystemdLinkTest, StatusNamesTheModeAndThePeersOnline) {
  struct Case {
    app::Metrics metrics;
    std::string want;
  };
  const std::vector<Case> cases = {
      {metricsOf("", {}), "Überwachung gestoppt"},
      {metricsOf("master", {}), "Master – 0 von 0 Slaves online"},
      {metricsOf("master", {true, false, true}), "Master – 2 von 3 Slaves online"},
      {metricsOf("slave", {true}), "Slave – Master online"},
      {metricsOf("slave", {false}), "Slave – Master offline"},
      {metricsOf("slave", {}), "Slave – Master offline"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceStatusText(c.metrics), c.want);
}

// The link pings well within the period, never counts a quiet receive task as stalled, and
// gives up on the I/O thread before the next ping is due.
TEST(SystemdLinkTest, WatchdogTimingFitsThePeriod) {
  struct Case {
    std::chrono::microseconds period;
    std::chrono::nanoseconds every, stallLimit, probeWait;
  };
  const std::vector<Case> cases = {
      {30s, 2s, 15s, 5s},
      {6s, 2s, 3s, 1500ms},
      {3s, 1s, 3s, 750ms},
      {300ms, 100ms, 3s, 75ms},
  };
  for (const Case& c : cases) {
    WatchdogTiming t = TimingFor(c.period);
    EXPECT_EQ(t.every, c.every) << c.period.count();
    EXPECT_EQ(t.stallLimit, c.stallLimit) << c.period.count();
    EXPECT_EQ(t.probeWait, c.probeWait) << c.period.count();
    EXPECT_LT(t.every + t.probeWait, c.period);
  }
}

TEST(SystemdLinkTest, JournalTextDropsEmptyLinesAndIndentation) {
  EXPECT_EQ(JournalText(Banner("http://127.0.0.1:8765", "/var/lib/orvitane/config.json"), "<6>"),
            "<6>Orvitane 1.3.0\n"
            "<6>GUI:          http://127.0.0.1:8765\n"
            "<6>Konfig:       /var/lib/orvitane/config.json\n"
            "<6>Beenden mit:  Strg+C\n");
  EXPECT_EQ(JournalText("GUI-Adresse belegt", "<3>"), "<3>GUI-Adresse belegt\n");
  EXPECT_EQ(JournalText("\n  \n", "<3>"), "");
}

// Without a manager the run gets no hooks at all, and ending the link is harmless.
TEST(SystemdLinkTest, WithoutAManagerNothingHooksIn) {
  SystemdLink link{sys::ServiceNotifier()};
  ServiceHooks hooks = link.Hooks();
  EXPECT_FALSE(hooks.ready);
  EXPECT_FALSE(hooks.stopping);
  EXPECT_EQ(hooks.consoleStyle, logbuf::LineStyle::kConsole);
}

}  // namespace
}  // namespace orvitane::entry
