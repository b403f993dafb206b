// The history, availability and metrics routes against the real server.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/json.h"
#include "protocol/message.h"
#include "server/internal/metrics_text.h"
#include "server/internal/query.h"
#include "support/temp_dir.h"
#include "testutil_server.h"

namespace orvitane::server {
namespace {

using testing::ApiServer;
using testsupport::TempDir;
using ::testing::HasSubstr;

constexpr const char* kJsonType = "application/json; charset=utf-8";

// The "metrics" key is written only when asked for, so the false case leaves the server's default
// in force.
std::string masterConfig(int port, bool metrics) {
  Json j{{"mode", "master"}, {"autoStart", true}, {"master", Json{{"listenPort", port}}}};
  if (metrics) j["metrics"] = true;
  return DumpJson(j);
}

// One heartbeat from a loopback address of our choice to the master on 127.0.0.1.
void sendHeartbeat(const char* from, int port, const std::string& id) {
  // Binding the sending socket to the given loopback address with port 0 makes the master see that
  // address as the sender, while the kernel picks the source port.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &src.sin_addr);
  // The source address appears in the failure message, so a bind failure shows which address could
  // not be used.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0) << from;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  std::string data = protocol::NewHeartbeat(id, 1, 1700000000000).Encode();
  ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst),
            static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Polls up to 500 times with 10 ms sleeps, about five seconds. A final check after the loop
// catches a condition that turned true during the last sleep.
template <typename F>
bool eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A failed request or a non-200 status gives an empty Json, which the polling conditions treat as
// "not yet".
Json getJson(ApiServer& s, const std::string& path) {
  auto r = s.client()->Get(path);
  if (!r || r->status != 200) return Json();
  return Json::parse(r->body);
}

TEST(HistoryApiTest, BadParametersAre400WithAGermanMessage) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  const std::string limitMsg = "limit muss eine ganze Zahl von 1 bis 1000 sein";
  const std::string sinceMsg = "since muss eine Zeit in Unix-Millisekunden sein (ganze Zahl ab 0)";
  const std::string escapeMsg = "ungültige Prozent-Kodierung in der Anfrage";
  // "limit=5&limit=0" fails because the last value counts. A 20-digit since overflows a 64-bit
  // integer. Signs, decimals, exponents and empty values are refused, as are broken percent
  // escapes in any parameter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"limit=0", limitMsg},         {"limit=1001", limitMsg},   {"limit=", limitMsg},
      {"limit=abc", limitMsg},       {"limit=1.5", limitMsg},    {"limit=+5", limitMsg},
      {"limit=-1", limitMsg},        {"limit=5&limit=0", limitMsg},
      {"since=-1", sinceMsg},        {"since=x", sinceMsg},      {"since=1e3", sinceMsg},
      {"since=99999999999999999999", sinceMsg},
      {"peer=%zz", escapeMsg},       {"peer=a%2", escapeMsg},
  };
  for (const auto& [query, message] : cases) {
    SCOPED_TRACE(query);
    auto r = c->Get("/api/history?" + query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->get_header_value("Content-Type"), kJsonType);
    EXPECT_EQ(Json::parse(r->body), Json({{"error", message}}));
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  }
  // Valid queries: no query, both ends of 1..1000, a peer whose "+" decodes to a space, and an
  // unknown parameter, which is ignored.
  for (const std::string query : {"", "?limit=1", "?limit=1000", "?since=0&peer=x+y", "?other=1"}) {
    auto r = c->Get("/api/history" + query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << query << r->body;
  }
}

TEST(HistoryApiTest, RoutesShareTheGuardsOfTheApi) {
  TempDir dir;
  // Metrics are switched on, so a 403 on /metrics comes from the Host guard and not from the 404
  // of a disabled endpoint.
  ApiServer s(dir, masterConfig(testing::freeUdpPort(), true));
  auto c = s.client();
  for (const char* path : {"/api/history", "/api/availability", "/metrics"}) {
    auto r = c->Get(path, {{"Host", "evil.example:" + std::to_string(s.port())}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body, "{\"error\":\"Unzulässiger Host\"}\n");
    auto post = c->Post(path, "", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404) << path;  // GET only
  }
}

TEST(HistoryApiTest, TheWatchAndItsPeersAreRecordedNewestFirst) {
  TempDir dir;
  const int port = testing::freeUdpPort();
  ApiServer s(dir, masterConfig(port, false));
  sendHeartbeat("127.0.0.2", port, "pc-a");
  // Expects two events: the master's own start and the first contact from pc-a.
  ASSERT_TRUE(eventually([&] { return getJson(s, "/api/history")["events"].size() == 2; }));
  auto r = s.client()->Get("/api/history");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), kJsonType);
  Json h = Json::parse(r->body);
  // "revision" must be the first key of the answer object.
  EXPECT_EQ(h.begin().key(), "revision");
  EXPECT_EQ(h["events"][0]["kind"], "first");
  EXPECT_EQ(h["events"][0]["peer"], "pc-a");
  EXPECT_EQ(h["events"][0]["addr"], "127.0.0.2");
  EXPECT_EQ(h["events"][1]["kind"], "start");
  EXPECT_EQ(h["events"][1]["mode"], "master");
  EXPECT_EQ(getJson(s, "/api/history?limit=1")["events"].size(), 1u);
  // The peer filter keeps only pc-a's event and drops the start event.
  EXPECT_EQ(getJson(s, "/api/history?peer=pc-a")["events"].size(), 1u);

  Json a = getJson(s, "/api/availability");
  ASSERT_EQ(a["peers"].size(), 1u);
  EXPECT_EQ(a["peers"][0]["addr"], "127.0.0.2");
  EXPECT_EQ(a["peers"][0]["state"], "online");
  EXPECT_EQ(a["peers"][0]["windows"].size(), 3u);
  // Availability and history report the same revision when nothing has changed between the two
  // requests.
  EXPECT_EQ(a["revision"], h["revision"]);

  // Stopping records a "stop" event, moves the revision on, and makes the peer's state unknown.
  s.app().Stop();
  Json after = getJson(s, "/api/history?limit=1");
  EXPECT_EQ(after["events"][0]["kind"], "stop");
  EXPECT_NE(after["revision"], h["revision"]);
  EXPECT_EQ(getJson(s, "/api/availability")["peers"][0]["state"], "unknown");
}

// A master played on 127.0.0.1 that answers every heartbeat with an ack.
class AckingMaster {
 public:
  AckingMaster() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n <= 0 || !answering_) continue;
        std::string ack = protocol::NewAck("master", 1, 1700000000000).Encode();
        ::sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
      }
    });
  }
  // The thread is joined before the socket is closed, so recvfrom never runs on a closed
  // descriptor.
  ~AckingMaster() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  void Silence() { answering_ = false; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> answering_{true};
  std::thread thread_;
};

TEST(HistoryApiTest, ASlaveRecordsItsMasterFoundAndLost) {
  TempDir dir;
  AckingMaster master;
  // A one-second interval with missedBeats 1 is used so that finding and then losing the master
  // can fit within eventually's five seconds.
  Json cfg{{"mode", "slave"},
           {"autoStart", true},
           {"intervalSeconds", 1},
           {"missedBeats", 1},
           {"metrics", true},
           {"slave", Json{{"masterHost", "127.0.0.1"}, {"masterPort", master.port()}, {"id", "pc-s"}}}};
  ApiServer s(dir, DumpJson(cfg));
  const std::string addr = "127.0.0.1:" + std::to_string(master.port());
  ASSERT_TRUE(eventually([&] { return getJson(s, "/api/history")["events"].size() == 2; }));
  Json first = getJson(s, "/api/history")["events"][0];
  EXPECT_EQ(first["kind"], "first");
  // A slave names its master by host; the address adds the port.
  EXPECT_EQ(first["peer"], "127.0.0.1");
  EXPECT_EQ(first["addr"], addr);
  ASSERT_TRUE(eventually([&] {
    auto r = s.client()->Get("/metrics");
    return r && r->body.find("orvitane_master_rtt_seconds{peer=\"127.0.0.1\",addr=\"" + addr + "\"}") !=
                    std::string::npos;
  }));

  // The slave keeps sending heartbeats but gets no more acks, so it must record its master as
  // offline.
  master.Silence();
  ASSERT_TRUE(eventually([&] { return getJson(s, "/api/history?limit=1")["events"][0]["kind"] == "offline"; }));
  auto r = s.client()->Get("/metrics");
  ASSERT_TRUE(r);
  // After the loss, peer_up drops to 0 and exactly one outage is counted for that master.
  EXPECT_THAT(r->body, HasSubstr("orvitane_peer_up{peer=\"127.0.0.1\",addr=\"" + addr + "\"} 0\n"));
  EXPECT_THAT(r->body, HasSubstr("orvitane_peer_outages_total{peer=\"127.0.0.1\",addr=\"" + addr + "\"} 1\n"));
}

TEST(MetricsTest, OffByDefaultAndNotThereThen) {
  TempDir dir;
  ApiServer s(dir);
  auto r = s.client()->Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // With metrics off, /metrics gets a plain-text 404 like any unknown path.
  EXPECT_EQ(r->body, "404 page not found\n");
}

TEST(MetricsTest, LabelValuesAreEscaped) {
  // Quote, backslash and newline get backslash escapes. Valid UTF-8 such as ü passes unchanged,
  // while the invalid byte 0xff becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(EscapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(EscapeLabelValue("plain ü"), "plain ü");
  EXPECT_EQ(EscapeLabelValue("bad \xff"), "bad \xef\xbf\xbd");
}

// The answer read by Prometheus's own parser: promtool from Debian's prometheus package.
TEST(MetricsTest, PromtoolReadsTheAnswer) {
  const char* promtool = "/usr/bin/promtool";
  // Skips rather than fails when promtool is not installed.
  if (::access(promtool, X_OK) != 0) GTEST_SKIP() << "promtool is not installed (scripts/deps.sh)";
  TempDir dir;
  const int port = testing::freeUdpPort();
  ApiServer s(dir, masterConfig(port, true));
  // An id holding a quote, a backslash and a newline checks the escaping end to end, through the
  // heartbeat and then the label.
  const std::string odd = "pc \"eins\"\\zwei\ndrei";
  sendHeartbeat("127.0.0.2", port, odd);
  sendHeartbeat("127.0.0.3", port, "pc-b");
  auto scrape = [&] { return s.client()->Get("/metrics"); };
  ASSERT_TRUE(eventually([&] {
    auto r = scrape();
    return r && r->body.find("127.0.0.3") != std::string::npos &&
           r->body.find("127.0.0.2") != std::string::npos;
  }));
  auto r = scrape();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  const std::string& text = r->body;
  EXPECT_THAT(text, HasSubstr("orvitane_peer_up{peer=\"pc \\\"eins\\\"\\\\zwei\\ndrei\",addr=\"127.0.0.2\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("orvitane_peer_up{peer=\"pc-b\",addr=\"127.0.0.3\"} 1\n"));
  // Each of the two heartbeats was counted, and each was answered with one ack.
  EXPECT_THAT(text, HasSubstr("orvitane_heartbeats_received_total 2\n"));
  EXPECT_THAT(text, HasSubstr("orvitane_acks_sent_total 2\n"));
  EXPECT_THAT(text, HasSubstr("orvitane_watch_running{mode=\"master\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("orvitane_alerts_total{kind=\"offline\"} 0\n"));

  const std::string file = dir.File("metrics.txt");
  testing::writeFile(file, text);
  const std::string out = dir.File("promtool.out");
  // The shell runs promtool with the saved text on stdin and its output in a file; exit code 0
  // means promtool accepted the text.
  const std::string cmd = std::string(promtool) + " check metrics < " + file + " > " + out + " 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << testing::readFile(out) << "\n" << text;

  // A broken label would have been noticed: the parser does refuse one.
  testing::writeFile(file, "# TYPE x gauge\nx{peer=\"a\nb\"} 1\n");
  EXPECT_NE(std::system(cmd.c_str()), 0) << testing::readFile(out);

  // A slave's view: its master, the round trip, and counters carried over a restart.
  app::Metrics slave;
  slave.Mode = "slave";
  slave.Peers.push_back(app::PeerMetrics{"file\\server \"1\"", "10.0.0.1:7777", true, 1500, 2, 3});
  // 12 ms appears as 0.012 seconds. In the same way, the peer's 1500 appears below as an age of
  // 1.5 seconds.
  slave.RTTMs = 12;
  slave.HeartbeatsSent = 40;
  slave.AcksReceived = 39;
  const std::string slaveText{std::string_view(FormatMetrics(slave))};
  EXPECT_THAT(slaveText, HasSubstr("orvitane_master_rtt_seconds{peer=\"file\\\\server \\\"1\\\"\",addr=\"10.0.0.1:7777\"} 0.012\n"));
  EXPECT_THAT(slaveText, HasSubstr("orvitane_peer_heartbeat_age_seconds{peer=\"file\\\\server \\\"1\\\"\",addr=\"10.0.0.1:7777\"} 1.5\n"));
  EXPECT_THAT(slaveText, HasSubstr("orvitane_peer_outages_total{peer=\"file\\\\server \\\"1\\\"\",addr=\"10.0.0.1:7777\"} 3\n"));
  testing::writeFile(file, slaveText);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << testing::readFile(out) << "\n" << slaveText;

  ASSERT_TRUE(s.app().Start().ok());  // a new engine; the process's counters go on
  auto again = scrape();
  ASSERT_TRUE(again);
  EXPECT_THAT(again->body, HasSubstr("orvitane_heartbeats_received_total 2\n"));
  EXPECT_THAT(again->body, HasSubstr("orvitane_acks_sent_total 2\n"));
}

TEST(QueryTest, SplitsDecodesAndKeepsTheLastValue) {
  // %20 and + both decode to a space, and the last of the two limit values wins. A key without "="
  // gets an empty value. Keys are decoded too, so %41 becomes "A", and the value's escapes become
  // the three UTF-8 bytes of the euro sign.
  auto q = ParseQuery("/api/history?peer=pc%20a+b&limit=5&limit=7&flag&=x&%41=%e2%82%ac");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ((*q)["peer"], "pc a b");
  EXPECT_EQ((*q)["limit"], "7");
  EXPECT_EQ((*q)["flag"], "");
  EXPECT_EQ((*q)["A"], "\xe2\x82\xac");
  EXPECT_TRUE(ParseQuery("/api/history").ok());
  // "%4" is an escape with only one hex digit and is refused.
  EXPECT_FALSE(ParseQuery("/x?a=%4").ok());
  // Both bounds are inclusive. Trailing junk and leading spaces make the result empty.
  EXPECT_EQ(ParseBoundedInt("1000", 1, 1000), 1000);
  EXPECT_FALSE(ParseBoundedInt("01x", 0, 10).has_value());
  EXPECT_FALSE(ParseBoundedInt(" 1", 0, 10).has_value());
}

}  // namespace
}  // namespace orvitane::server
