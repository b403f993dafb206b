// The state report: its JSON keys and their order, the snapshots, the last error and the
// cache of the local identity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "net/udp_socket.h"
#include "testutil.h"
#include "support/error_matchers.h"

namespace orvitane::app {
namespace {

using testsupport::IsOk;

using ::testing::Not;

using namespace apptest;  // NOLINT
using ::testing::ElementsAreArray;

// Collects the top-level keys in iteration order, so ElementsAreArray checks their order and not
// just their presence; the Json type keeps insertion order, as the dump test in format_test shows
// with "b" before "a".
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The keys in their written order, with the optional ones where they belong.
std::vector<std::string> wantKeys(const std::string& snapshot, bool lastError) {
  // These six head keys come first in every state report, whether or not the app runs.
  std::vector<std::string> k = {"config", "configPath", "running", "startedAtMs", "intervalMs",
                                "timeoutMs"};
  // An empty name means no snapshot; "master" or "slave" puts that snapshot key right after
  // timeoutMs.
  if (!snapshot.empty()) k.push_back(snapshot);
  for (const char* more : {"logs", "localIPs", "hostname", "bootTimeMs", "version"}) {
    k.push_back(more);
  }
  // lastError sits between version and mailPasswordSet, and only while an error is kept.
  if (lastError) k.push_back("lastError");
  k.push_back("mailPasswordSet");
  k.push_back("remoteAccess");
  k.push_back("mutes");  // always there; "acks" follows only while an outage is acknowledged
  return k;
}

TEST(StateReport, KeysThroughTheLifecycle) {
  TempDir dir;
  // Interval 60 s and 3 missed beats: intervalMs is 60 × 1000 = 60000 and timeoutMs is 60 × 3 ×
  // 1000 = 180000, as checked below.
  Json cfg = masterConfig(freeUdpPort(), 60, 3);
  auto t = newApp(dir, DumpJson(cfg));
  ASSERT_TRUE(t.app);
  App& app = *t.app;

  // Before the first start.
  Json j = app.State().ToJson();
  EXPECT_THAT(keysOf(j), ElementsAreArray(wantKeys("", false)));
  EXPECT_EQ(j["running"], false);
  EXPECT_EQ(j["startedAtMs"], 0);
  EXPECT_EQ(j["intervalMs"], 60000);
  EXPECT_EQ(j["timeoutMs"], 180000);
  EXPECT_EQ(j["version"], "1.3.0");
  EXPECT_EQ(j["configPath"], t.configPath);
  // The address and hostname come from the fixed detectLocal that newApp installs, not from the
  // machine.
  EXPECT_EQ(j["localIPs"], Json::array({"192.0.2.7"}));
  EXPECT_EQ(j["hostname"], "testhost");
  EXPECT_TRUE(j["bootTimeMs"].is_number_integer());
  EXPECT_EQ(j["config"]["mode"], "master");
  EXPECT_EQ(j["mutes"], Json::array());

  // Running as master.
  ASSERT_THAT(app.Start(), IsOk());
  j = app.State().ToJson();
  EXPECT_THAT(keysOf(j), ElementsAreArray(wantKeys("master", false)));
  EXPECT_EQ(j["master"]["peers"], Json::array());
  // Kept so the stopped report can be shown to keep the same start time.
  const int64_t startedAt = j["startedAtMs"];
  EXPECT_GT(startedAt, 0);

  // Stopped: no snapshot, the start time stays.
  app.Stop();
  j = app.State().ToJson();
  EXPECT_THAT(keysOf(j), ElementsAreArray(wantKeys("", false)));
  EXPECT_EQ(j["startedAtMs"], startedAt);

  // A failed start leaves its message, also across a stop.
  auto holder = net::UdpSocket::Bind(0);
  ASSERT_THAT(holder, IsOk());
  config::Config next = app.State().Config;
  next.Master.ListenPort = (*holder)->LocalPort();
  ASSERT_THAT(app.UpdateConfig(next), IsOk());  // stopped: saved, not started
  Error err = app.Start();
  ASSERT_THAT(err, Not(IsOk()));
  // Stopping after a failed start must not clear the message.
  app.Stop();
  j = app.State().ToJson();
  EXPECT_THAT(keysOf(j), ElementsAreArray(wantKeys("", true)));
  EXPECT_EQ(j["lastError"], err.message());

  // Running as slave; the successful start clears the last error.
  next.Mode = "slave";
  next.Slave.MasterHost = "127.0.0.1";
  // Nothing needs to listen there; the slave only needs a port to aim at.
  next.Slave.MasterPort = freeUdpPort();
  ASSERT_THAT(app.UpdateConfig(next), IsOk());
  ASSERT_THAT(app.Start(), IsOk());
  j = app.State().ToJson();
  EXPECT_THAT(keysOf(j), ElementsAreArray(wantKeys("slave", false)));
  // The slave snapshot reports the ID from the active configuration.
  EXPECT_EQ(j["slave"]["id"], app.State().Config.Slave.ID);
  app.Stop();
}

TEST(StateReport, MutesComeLastInTheirOrder) {
  TempDir dir;
  // The tweak puts historyDir inside the temp dir for this test only.
  auto t = newApp(dir, "", [&](Options& o) { o.historyDir = dir.File("data"); });
  ASSERT_TRUE(t.app);
  // One hour ahead, in Unix milliseconds.
  const int64_t until = NowUnixMillis() + 3600 * 1000;
  ASSERT_THAT(t.app->SetMute("pc-1", MuteSpan{std::nullopt, until, false}), IsOk());
  // An empty peer with only untilOnline set; its missing end time is written as untilMs 0 below.
  ASSERT_THAT(t.app->SetMute("", MuteSpan{std::nullopt, std::nullopt, true}), IsOk());
  const std::string body = DumpJson(t.app->State().ToJson());
  // The empty-peer entry comes first although it was set second, so the list is not in insertion
  // order; the closing brace right after mutes shows that no acks key follows.
  const std::string tail = "\"remoteAccess\":false,\"mutes\":[{\"peer\":\"\",\"untilMs\":0,"
                           "\"untilOnline\":true},{\"peer\":\"pc-1\",\"untilMs\":" +
                           std::to_string(until) + ",\"untilOnline\":false}]}";
  // Guards substr, which would throw if the body were shorter than the tail.
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << body;
}

TEST(StateReport, LogsAfterClearingAreAnEmptyList) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  // A fresh app already has log entries, so the clear below has something to remove.
  EXPECT_FALSE(t.app->State().Logs.empty());
  t.app->ClearLogs();
  const std::string body = DumpJson(t.app->State().ToJson());
  // The exact text pins an empty array, not null and not a missing key.
  EXPECT_NE(body.find("\"logs\":[]"), std::string::npos) << body;
}

TEST(StateReport, MailPasswordIsNeverShown) {
  TempDir dir;
  auto t = newApp(dir);
  ASSERT_TRUE(t.app);
  config::Config next = t.app->State().Config;
  next.Alerts.MailSettings.Password = "sehr-geheim";
  ASSERT_THAT(t.app->UpdateConfig(next), IsOk());
  State s = t.app->State();
  // The flag reports that a password exists, while ToJson leaves out both the password and the
  // clearPassword switch.
  EXPECT_TRUE(s.MailPasswordSet);
  const Json mail = s.ToJson()["config"]["alerts"]["mailSettings"];
  EXPECT_FALSE(mail.contains("password"));
  EXPECT_FALSE(mail.contains("clearPassword"));
}

// The access hashes stay in the file: the state report never shows them, and a configuration
// sent from the page neither drops nor replaces them.
TEST(StateReport, AccessHashesAreNeitherShownNorChangedByTheForm) {
  TempDir dir;
  Json file = masterConfig(freeUdpPort());
  // Two opaque hash strings written straight into the file before the app loads it.
  file["access"] = {{"passwordHash", "pbkdf2-sha256$1$c2FsdA==$aGFzaA=="},
                    {"tokenHash", "pbkdf2-sha256$1$c2FsdA==$dG9rZW4="}};
  auto t = newApp(dir, DumpJson(file));
  ASSERT_TRUE(t.app);
  State s = t.app->State();
  // The loaded configuration in the state has no hashes at all, so the page never receives them.
  EXPECT_TRUE(s.Config.Access.Empty());
  EXPECT_FALSE(s.ToJson()["config"].contains("access"));

  config::Config next = s.Config;
  next.Access.PasswordHash = "pbkdf2-sha256$1$c2FsdA==$Ym9zZQ==";  // as a page could send it
  // Changing the interval proves that the save really happened.
  next.IntervalSeconds = 7;
  ASSERT_THAT(t.app->UpdateConfig(next), IsOk());
  const Json saved = Json::parse(readFile(t.configPath));
  EXPECT_EQ(saved["intervalSeconds"], 7);
  // The file's access block is still the one first written, not the page's new hash.
  EXPECT_EQ(saved["access"], file["access"]);
}

TEST(StateReport, LocalIdentityIsCachedForThirtySeconds) {
  TempDir dir;
  // Shared pointers so the lambdas copied into Options share the counter and the clock with the
  // test.
  auto detections = std::make_shared<std::atomic<int>>(0);
  auto clock = std::make_shared<std::atomic<int64_t>>(1000);  // seconds
  auto t = newApp(dir, "", [&](Options& o) {
    o.detectLocal = [detections] {
      int n = ++*detections;
      // Detection n yields address 10.0.0.n and host-n, so a second detection is visible in the
      // state.
      return LocalInfo{{"10.0.0." + std::to_string(n)}, "host-" + std::to_string(n)};
    };
    // Monotonic time becomes whole seconds the test advances by hand, starting at 1000 s.
    o.monoNow = [clock] { return MonoTime{} + std::chrono::seconds(clock->load()); };
  });
  ASSERT_TRUE(t.app);

  // First report: the first detection, at 1000 s.
  State a = t.app->State();
  *clock += 29;
  // At 1029 s, 29 s after the detection, the cached identity is still used.
  State b = t.app->State();
  EXPECT_EQ(detections->load(), 1);
  EXPECT_EQ(b.LocalIPs, a.LocalIPs);
  EXPECT_EQ(b.Hostname, a.Hostname);

  *clock += 1;  // 30 s after the detection: stale
  // At 1030 s the age reaches 30 s, which counts as stale, so detection runs again and n becomes
  // 2.
  State c = t.app->State();
  EXPECT_EQ(detections->load(), 2);
  EXPECT_EQ(c.LocalIPs, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(c.Hostname, "host-2");
}

}  // namespace
}  // namespace orvitane::app
