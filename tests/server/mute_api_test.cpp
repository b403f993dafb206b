// The mute and acknowledge routes against the real server: bodies and answers, who is named
// as having acknowledged (the machine itself or a logged-in remote browser; never a token),
// and the two per-peer metrics read by promtool. "Remote" clients connect from 127.0.0.2,
// which the environment names as remote.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/json.h"
#include "server/internal/credentials.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "testutil_server.h"

namespace orvitane::server {
namespace {

using testing::ApiServer;
using testsupport::EnvGuard;
using testsupport::TempDir;
using ::testing::HasSubstr;

// The password is set through the access route before any remote login; kRemote is the address the
// environment names as remote.
constexpr char kJson[] = "application/json";
constexpr char kPassword[] = "schrank im keller";
constexpr char kRemote[] = "127.0.0.2";

// Polls up to 1500 times at 20 ms, about 30 seconds, then checks once more so a condition that
// turns true at the deadline still counts.
template <typename F>
bool eventually(F cond) {
  for (int i = 0; i < 1500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// A running master whose one slave, 127.0.0.3, never sends: offline after a second.
std::string silentSlave() {
  return DumpJson(Json{{"mode", "master"},
                       {"autoStart", true},
                       {"metrics", true},
                       {"intervalSeconds", 1},
                       {"missedBeats", 1},
                       {"master", Json{{"listenPort", testing::freeUdpPort()},
                                       {"slaves", Json::array({"127.0.0.3"})}}}});
}

// Members are built in declaration order: env_ sets the remote-peer variable before s_ starts, and
// s_ uses dir_, which must exist first.
class MuteApiTest : public ::testing::Test {
 protected:
  std::unique_ptr<httpclient::Client> local() { return s_.client(); }

  EnvGuard env_{"ORVITANE_TEST_REMOTE_PEERS", kRemote};
  TempDir dir_;
  ApiServer s_{dir_};
};

TEST_F(MuteApiTest, SetAndClearAnswerWithTheState) {
  struct Case {
    const char* body;
    int status;
    std::string answer;  // the error, or the peer whose mute the state lists
  };
  // One hour ahead in Unix milliseconds; it replaces __SOON__ so that "until" lies in the future.
  const int64_t soon = NowUnixMillis() + 3600 * 1000;
  // The second case has no peer, so the mute covers the whole program and is listed with peer "".
  // The huge "minutes" value is refused with the same range message as any value outside 1 to
  // 527040.
  const Case cases[] = {
      {R"({"peer":"pc-1","minutes":15})", 200, "pc-1"},
      {R"({"untilOnline":true})", 200, ""},
      {R"({"Peer":"pc-2","UNTIL":__SOON__,"x":1})", 200, "pc-2"},
      {R"({"peer":"pc-3","minutes":null,"untilOnline":true})", 200, "pc-3"},
      {R"({"peer":"pc-1","minutes":1.5})", 400,
       "falscher Typ für \"minutes\": erwartet ganze Zahl, gefunden Zahl"},
      {R"({"peer":"pc-1","untilOnline":"ja"})", 400,
       "falscher Typ für \"untilOnline\": erwartet Wahrheitswert, gefunden Text"},
      {R"({"peer":"pc-1"})", 400, "minutes, until oder untilOnline fehlt"},
      {R"({"peer":"pc-1","untilOnline":false})", 400, "minutes, until oder untilOnline fehlt"},
      {R"({"peer":"pc 1","minutes":5})", 400, "ungültiger Peer \"pc 1\""},
      {R"({"minutes":18446744073709551615})", 400, "minutes muss eine ganze Zahl von 1 bis 527040 sein"},
      {R"({"minutes":5,"until":1})", 400, "minutes und until schließen einander aus"},
  };
  auto c = local();
  for (const Case& k : cases) {
    std::string body = k.body;
    if (auto at = body.find("__SOON__"); at != std::string::npos) {
      body.replace(at, 8, std::to_string(soon));
    }
    auto r = c->Post("/api/mute", body, kJson);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, k.status) << body << " " << r->body;
    Json j = Json::parse(r->body);
    if (k.status != 200) {
      EXPECT_EQ(j, Json({{"error", k.answer}})) << body;
      continue;
    }
    bool listed = false;
    for (const Json& m : j["mutes"]) listed = listed || m["peer"] == k.answer;
    EXPECT_TRUE(listed) << body << " " << j["mutes"].dump();
  }
  // Four requests were accepted (pc-1, the whole program, pc-2, pc-3), and the test expects the
  // whole-program mute first, with untilMs 0 and untilOnline true.
  Json all = Json::parse(c->Get("/api/state")->body)["mutes"];
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], Json({{"peer", ""}, {"untilMs", 0}, {"untilOnline", true}}));

  struct Clear {
    const char* query;
    int status;
    std::string error;
    size_t left;
  };
  // Clearing pc-1 again still answers 200 and leaves the count at 3. An empty query lifts the
  // program-wide mute. With two peer parameters only the last, pc-3, is lifted, so pc-2 remains.
  const Clear clears[] = {
      {"?peer=pc-1", 200, "", 3},
      {"?peer=pc-1", 200, "", 3},  // nothing left to lift
      {"?peer=a%20b", 400, "ungültiger Peer \"a b\"", 3},
      {"?peer=%zz", 400, "ungültige Prozent-Kodierung in der Anfrage", 3},
      {"", 200, "", 2},  // no peer: the whole program
      {"?peer=pc-2&peer=pc-3", 200, "", 1},  // the last one given
  };
  for (const Clear& k : clears) {
    auto r = c->Delete(std::string("/api/mute") + k.query);
    ASSERT_TRUE(r) << k.query;
    EXPECT_EQ(r->status, k.status) << k.query << " " << r->body;
    if (k.status != 200) {
      EXPECT_EQ(Json::parse(r->body), Json({{"error", k.error}})) << k.query;
    }
    // The count is checked after refused requests too, so a 400 must leave the mutes unchanged.
    EXPECT_EQ(Json::parse(c->Get("/api/state")->body)["mutes"].size(), k.left) << k.query;
  }
}

// The fixture's server has no slaves, so every named peer is unknown; the other two bodies fail on
// a missing or wrongly typed peer.
TEST_F(MuteApiTest, AckOfWhatIsNotOfflineIsRefused) {
  auto c = local();
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"peer":"pc-1"})", "unbekannter Peer \"pc-1\""},
           {R"({})", "Peer fehlt"},
           {R"({"peer":5})", "falscher Typ für \"peer\": erwartet Text, gefunden Zahl"}}) {
    auto r = c->Post("/api/ack", body, kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_EQ(Json::parse(r->body), Json({{"error", error}})) << body;
  }
}

// Logs in from the remote address; the session id, empty on failure.
std::string remoteSession(ApiServer& s) {
  // Sets the password from the local client, then logs in from kRemote and takes the cookie value
  // between "name=" and the first ';'.
  auto set = s.client()->Post("/api/access", DumpJson(Json{{"password", kPassword}}), kJson);
  if (!set || set->status != 200) return "";
  auto r = s.client(kRemote)->Post("/api/login", DumpJson(Json{{"password", kPassword}}), kJson);
  if (!r) return "";
  std::string cookie = r->get_header_value("Set-Cookie");
  std::string prefix = std::string(kSessionCookie) + "=";
  if (cookie.rfind(prefix, 0) != 0) return "";
  // If the cookie has no ';', find returns npos, the length passed to substr becomes huge, and
  // substr takes everything after the prefix.
  return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
}

// Each case builds its own environment, directory and server, so the history read at the end holds
// only that case's acknowledgement.
TEST(MuteApiAckTest, WhoAcknowledgedGoesIntoStateLogAndHistory) {
  struct Case {
    const char* name;
    bool remote;
    std::string by;
  };
  for (const Case& k : {Case{"the machine itself", false, "lokal"},
                        Case{"a logged-in remote browser", true, kRemote}}) {
    SCOPED_TRACE(k.name);
    EnvGuard env("ORVITANE_TEST_REMOTE_PEERS", kRemote);
    TempDir dir;
    ApiServer s(dir, silentSlave());
    // An outage can be acknowledged only once the master lists the silent slave as alerted, so the
    // test waits for that first.
    ASSERT_TRUE(eventually([&] {
      Json st = Json::parse(s.client()->Get("/api/state")->body);
      return st.contains("master") && !st["master"]["peers"].empty() &&
             st["master"]["peers"][0]["alerted"] == true;
    }));
    std::unique_ptr<httpclient::Client> c = s.client();
    httpclient::Headers h;
    if (k.remote) {
      const std::string session = remoteSession(s);
      ASSERT_FALSE(session.empty());
      c = s.client(kRemote);
      h = {{"Cookie", std::string(kSessionCookie) + "=" + session}};
      // A token reads, it never acknowledges.
      auto token = s.client()->Post("/api/access/token");
      ASSERT_TRUE(token);
      const std::string t = Json::parse(token->body)["token"];
      auto refused = s.client(kRemote)->Post(
          "/api/ack", {{"Authorization", "Bearer " + t}}, R"({"peer":"127.0.0.3"})", kJson);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 401);
    }
    auto r = c->Post("/api/ack", h, R"({"peer":"127.0.0.3"})", kJson);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json st = Json::parse(r->body);
    ASSERT_EQ(st["acks"].size(), 1u);
    EXPECT_EQ(st["acks"][0]["peer"], "127.0.0.3");
    EXPECT_EQ(st["acks"][0]["by"], k.by);
    EXPECT_TRUE(st["acks"][0]["atMs"].is_number_integer());
    bool logged = false;
    for (const Json& e : st["logs"]) {
      logged = logged || e["msg"] == "Ausfall von 127.0.0.3 quittiert (" + k.by + ")";
    }
    EXPECT_TRUE(logged);
    // limit=1 returns the newest history event, which must be the acknowledgement just made.
    Json ack = Json::parse(s.client()->Get("/api/history?limit=1")->body)["events"][0];
    EXPECT_EQ(ack["kind"], "ack");
    EXPECT_EQ(ack["addr"], "127.0.0.3");
    EXPECT_EQ(ack["by"], k.by);
  }
}

// Acks are refused until the slave is offline, so the eventually loop retries the ack until it
// answers 200.
TEST(MuteApiMetricsTest, MutedAndAcknowledgedPeersReadByPromtool) {
  TempDir dir;
  ApiServer s(dir, silentSlave());
  auto c = s.client();
  ASSERT_TRUE(eventually([&] {
    return c->Post("/api/ack", R"({"peer":"127.0.0.3"})", kJson)->status == 200;
  }));
  auto scrape = [&] { return c->Get("/metrics")->body; };
  const std::string labels = "{peer=\"127.0.0.3\",addr=\"127.0.0.3\"}";
  std::string text = scrape();
  // After the acknowledgement the peer shows muted 0 and acknowledged 1; each TYPE line must come
  // directly before its sample.
  EXPECT_THAT(text, HasSubstr("# TYPE orvitane_peer_muted gauge\norvitane_peer_muted" + labels + " 0\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE orvitane_peer_acknowledged gauge\norvitane_peer_acknowledged" +
                              labels + " 1\n"));
  EXPECT_THAT(text, HasSubstr("# HELP orvitane_peer_muted "));
  EXPECT_THAT(text, HasSubstr("# HELP orvitane_peer_acknowledged "));

  // Maintenance mutes every peer.
  ASSERT_EQ(c->Post("/api/mute", R"({"minutes":5})", kJson)->status, 200);
  text = scrape();
  EXPECT_THAT(text, HasSubstr("orvitane_peer_muted" + labels + " 1\n"));

  const char* promtool = "/usr/bin/promtool";
  // The skip comes after the in-process checks, so those still run where promtool is absent.
  if (::access(promtool, X_OK) != 0) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh)";
  const std::string file = dir.File("metrics.txt");
  testing::writeFile(file, text);
  const std::string out = dir.File("promtool.out");
  // Output and errors go to a file that is shown on failure; system returns 0 only when the shell
  // command exits with status 0.
  const std::string cmd = std::string(promtool) + " check metrics < " + file + " > " + out + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << testing::readFile(out) << "\n" << text;
}

}  // namespace
}  // namespace orvitane::server
