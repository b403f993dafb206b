// Push messages against a real HTTP server on loopback (Python's http.server, also with TLS
// under a throwaway CA): each format as it arrives, the attempts after failures, the time
// limit, the certificate checks, and no path or query in any message or log line.
#include "alert/push.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "alert/manager.h"
#include "common/json.h"
#include "common/version.h"
#include "config/push_url.h"
#include "support/env_guard.h"
#include "support/error_matchers.h"
#include "support/push_record.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvitane::alert {
namespace {

using testsupport::EnvGuard;
using testsupport::IsOk;
using testsupport::PushBodyOf;
using testsupport::TempDir;

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// tests/alert/push_server.py as a child process; every request it took, parsed.
class PushServer {
 public:
  // Each option becomes a command-line flag for the script in args(); the defaults give a plain
  // HTTP server that answers 200 to every request.
  struct Options {
    std::string statuses = "200";  // the answers in turn, the last one repeating
    bool hang = false;             // take each request and never answer
    std::string cert{}, key{};     // TLS
  };

  // record_ is declared before server_, so it is already set when args(o) reads it here; swapping
  // the two member declarations would hand the script an empty record path.
  PushServer(const std::string& recordFile, const Options& o)
      : record_(recordFile),
        server_(std::string(ORVITANE_SOURCE_DIR) + "/tests/alert/push_server.py", args(o)) {}

  // Every test asserts this is empty before sending; a non-empty string means the script did not
  // come up.
  const std::string& StartError() const { return server_.StartError(); }
  uint16_t Port() const { return server_.Port(); }
  // Only scheme, host and port, with no trailing slash, so tests append their own path; passing
  // "localhost" reaches the same server under a name, which then shows up in log lines.
  std::string Base(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(Port());
  }
  // Rereads the whole record file on each call, one JSON object per line, so the result holds
  // every request recorded up to that moment.
  std::vector<Json> Requests() const {
    std::vector<Json> out;
    for (const std::string& line : testsupport::RecordLines(record_)) out.push_back(Json::parse(line));
    return out;
  }

 private:
  // --cert and --key go in as a pair whenever cert is set; key alone is never checked.
  std::vector<std::string> args(const Options& o) const {
    std::vector<std::string> a = {"--record", record_, "--statuses", o.statuses};
    if (o.hang) a.push_back("--hang");
    if (!o.cert.empty()) a.insert(a.end(), {"--cert", o.cert, "--key", o.key});
    return a;
  }

  std::string record_;
  testsupport::ScriptServer server_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each recorded header is a two-element array of name and value; the list keeps order and
// duplicates, so tests can compare the exact header sequence.
Headers headersOf(const Json& request) {
  Headers out;
  for (const Json& h : request["headers"]) out.emplace_back(h[0], h[1]);
  return out;
}

PushMessage offlineMessage() {
  PushMessage m;
  m.event = PushEvent::kOffline;
  m.role = "Master";
  m.peer = "pc-1";
  m.address = "192.168.1.20";
  m.target = "pc-1 (192.168.1.20)";
  m.timeMs = 1'700'000'000'123;
  m.outageMs = 90'000;
  m.subject = "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar";
  m.text = "Heartbeat-Alarm\n\nZeile <2> & \"ü\"\n";
  return m;
}

// Limits that keep the tests short; the attempts and their order stay.
PushLimits quick(int attempts = 3, std::chrono::milliseconds timeout = 10s) {
  PushLimits l;
  l.attempts = attempts;
  l.timeout = timeout;
  // A 1 ms backoff removes the pauses between attempts; the 10 s default timeout is long enough
  // that only a server that never answers runs into it.
  l.backoff = 1ms;
  return l;
}

// Every test gets its own temporary directory, so record files and certificates never leak between
// tests.
class PushTest : public ::testing::Test {
 protected:
  // The counter gives each server a new file, record-1.jsonl, then record-2.jsonl and so on, so
  // servers started in a loop or side by side never share a record.
  std::string Record() { return dir_.File("record-" + std::to_string(++records_) + ".jsonl"); }

  TempDir dir_;
  int records_ = 0;
};

// Each case sends once to a fresh server and pins method, version, path, the full header order and
// the body byte for byte.
TEST_F(PushTest, EachFormatOnTheWire) {
  const std::string userAgent = fmt::format("Orvitane/{}", kVersion);
  PushMessage reboot = offlineMessage();
  reboot.event = PushEvent::kReboot;
  reboot.subject = "Neustart erkannt: büro-pc";
  // With outageMs empty, the json body carries "outageMs":null instead of leaving the field out.
  reboot.outageMs.reset();
  PushMessage online = offlineMessage();
  online.event = PushEvent::kOnline;
  PushMessage flapping = reboot;
  flapping.event = PushEvent::kFlapping;
  flapping.subject = "Heartbeat-Alarm: pc-1 (192.168.1.20) flattert";
  struct Case {
    const char* format;
    PushMessage msg;
    Headers contentHeaders;  // between User-Agent and Connection
    std::string body;
  } cases[] = {
      {"json", offlineMessage(), {{"Content-Type", "application/json; charset=utf-8"}},
       R"j({"event":"offline","role":"Master","peer":"pc-1","address":"192.168.1.20",)j"
       R"j("target":"pc-1 (192.168.1.20)","timeMs":1700000000123,"time":"2023-11-14T22:13:20.123Z",)j"
       R"j("outageMs":90000,"subject":"Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar",)j"
       R"j("text":"Heartbeat-Alarm\n\nZeile \u003c2\u003e \u0026 \"ü\"\n"})j"},
      {"json", reboot, {{"Content-Type", "application/json; charset=utf-8"}},
       R"j({"event":"reboot","role":"Master","peer":"pc-1","address":"192.168.1.20",)j"
       R"j("target":"pc-1 (192.168.1.20)","timeMs":1700000000123,"time":"2023-11-14T22:13:20.123Z",)j"
       R"j("outageMs":null,"subject":"Neustart erkannt: büro-pc",)j"
       R"j("text":"Heartbeat-Alarm\n\nZeile \u003c2\u003e \u0026 \"ü\"\n"})j"},
      {"json", flapping, {{"Content-Type", "application/json; charset=utf-8"}},
       R"j({"event":"flapping","role":"Master","peer":"pc-1","address":"192.168.1.20",)j"
       R"j("target":"pc-1 (192.168.1.20)","timeMs":1700000000123,"time":"2023-11-14T22:13:20.123Z",)j"
       R"j("outageMs":null,"subject":"Heartbeat-Alarm: pc-1 (192.168.1.20) flattert",)j"
       R"j("text":"Heartbeat-Alarm\n\nZeile \u003c2\u003e \u0026 \"ü\"\n"})j"},
      {"chat", offlineMessage(), {{"Content-Type", "application/json; charset=utf-8"}},
       R"j({"text":"Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar\n\n)j"
       R"j(Heartbeat-Alarm\n\nZeile \u003c2\u003e \u0026 \"ü\"\n"})j"},
      {"ntfy", offlineMessage(),
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Title", "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
        {"Priority", "urgent"}},
       "Heartbeat-Alarm\n\nZeile <2> & \"ü\"\n"},
      {"ntfy", online,
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Title", "Heartbeat-Alarm: pc-1 (192.168.1.20) nicht erreichbar"},
        {"Priority", "default"}},
       "Heartbeat-Alarm\n\nZeile <2> & \"ü\"\n"},
      {"ntfy", flapping,
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Title", "Heartbeat-Alarm: pc-1 (192.168.1.20) flattert"},
        {"Priority", "high"}},
       "Heartbeat-Alarm\n\nZeile <2> & \"ü\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.msg.subject);
    // A new server per case, so Requests() sees only this case's single request.
    PushServer server(Record(), {});
    ASSERT_EQ(server.StartError(), "");
    // Path, query and the percent escape %20 must reach the server unchanged, while the #frag part
    // never goes on the wire.
    config::PushTarget target{server.Base() + "/hook/T0K3N?key=abc&x=%20y#frag", c.format};
    ASSERT_THAT(SendPush(target, c.msg, quick()), IsOk());
    auto requests = server.Requests();
    ASSERT_THAT(requests, SizeIs(1));
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["version"], "HTTP/1.1");
    EXPECT_EQ(requests[0]["path"], "/hook/T0K3N?key=abc&x=%20y") << "the fragment stays here";
    // Expected order: Host, User-Agent, the format's content headers, Connection: close, and
    // Content-Length last.
    Headers want = {{"Host", "127.0.0.1:" + std::to_string(server.Port())},
                    {"User-Agent", userAgent}};
    want.insert(want.end(), c.contentHeaders.begin(), c.contentHeaders.end());
    want.emplace_back("Connection", "close");
    // std::string::size counts bytes, so each "ü" in the UTF-8 body adds 2 to Content-Length.
    want.emplace_back("Content-Length", std::to_string(c.body.size()));
    EXPECT_EQ(headersOf(requests[0]), want);
    EXPECT_EQ(PushBodyOf(requests[0]), c.body);
  }
}

// ntfy reads a title that is not ASCII as RFC 2047 words; a mail reader decodes them back.
TEST_F(PushTest, NtfyTitleOutsideAsciiComesBackWhole) {
  // The script reports the decoded Title as title_decoded, so the test checks the encoded prefix
  // on the wire and the round trip back to the subject.
  PushServer server(Record(), {});
  ASSERT_EQ(server.StartError(), "");
  PushMessage msg = offlineMessage();
  msg.subject = "Neustart erkannt: büro-pc – Halle “Süd”";
  ASSERT_THAT(SendPush({server.Base() + "/t", "ntfy"}, msg, quick()), IsOk());
  auto requests = server.Requests();
  ASSERT_THAT(requests, SizeIs(1));
  std::string title;
  // If Title appeared twice, the last value would win here.
  for (const auto& [name, value] : headersOf(requests[0])) {
    if (name == "Title") title = value;
  }
  EXPECT_THAT(title, StartsWith("=?utf-8?q?"));
  EXPECT_EQ(requests[0]["title_decoded"], msg.subject);
}

// The server answers the statuses in order and repeats the last one. For example, "500,200" gives
// one retry and then success after 2 requests. "404,200" stops after the first request, because a
// 404 is not retried. "500,401" retries the 500 and stops at the 401, so the error names 2
// attempts. The "N Versuche, zuletzt:" prefix only appears in cases where more than one request
// went out.
TEST_F(PushTest, AttemptsAfterFailures) {
  struct Case {
    const char* statuses;
    int attempts;
    size_t requests;
    std::string err;  // empty: success
  } cases[] = {
      {"500,200", 3, 2, ""},
      {"503,502,204", 3, 3, ""},
      {"429,200", 3, 2, ""},
      {"500", 3, 3, "3 Versuche, zuletzt: Antwort mit HTTP-Status 500"},
      {"500", 1, 1, "Antwort mit HTTP-Status 500"},
      {"404,200", 3, 1, "Antwort mit HTTP-Status 404"},
      {"500,401", 3, 2, "2 Versuche, zuletzt: Antwort mit HTTP-Status 401"},
      {"301", 3, 1, "Antwort mit HTTP-Status 301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses);
    // A designated initializer leaves hang, cert and key at their defaults.
    PushServer server(Record(), {.statuses = c.statuses});
    ASSERT_EQ(server.StartError(), "");
    Error err = SendPush({server.Base() + "/hook", "json"}, offlineMessage(), quick(c.attempts));
    EXPECT_EQ(err.message(), c.err);
    auto requests = server.Requests();
    ASSERT_THAT(requests, SizeIs(c.requests));
    // Every retry must carry the same body as the first attempt.
    for (const Json& r : requests) EXPECT_EQ(PushBodyOf(r), PushBodyOf(requests[0])) << "the same message";
  }
}

// The server takes each request but never answers, so with 2 attempts of 300 ms each the failure
// comes while reading the answer. Both requests are still recorded, because the sending itself did
// finish.
TEST_F(PushTest, ServerThatNeverAnswersRunsIntoTheTimeLimit) {
  PushServer server(Record(), {.hang = true});
  ASSERT_EQ(server.StartError(), "");
  Error err = SendPush({server.Base() + "/hook", "json"}, offlineMessage(), quick(2, 300ms));
  EXPECT_EQ(err.message(), "2 Versuche, zuletzt: Antwort lesen: Zeitüberschreitung");
  EXPECT_THAT(server.Requests(), SizeIs(2)) << "each attempt sent the whole request";
}

TEST_F(PushTest, NothingListening) {
  // A bound socket that does not listen: connections to its port are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // A zeroed port lets bind pick a free one, and getsockname reads the chosen port back; without
  // listen(), connections to it are refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/hook";
  // The socket is closed only after the send, so the port stays bound to this test for every
  // attempt.
  Error err = SendPush({url, "json"}, offlineMessage(), quick(2));
  ::close(fd);
  // Only the prefix is pinned; the rest of the text after "Verbindung: " is left open.
  EXPECT_THAT(err.message(), StartsWith("2 Versuche, zuletzt: Verbindung: "));
}

// Only http and https: anything else is refused before any connection.
TEST_F(PushTest, OtherSchemesAreRefused) {
  // A URL with no scheme at all gets a different message than one with a scheme that is not
  // allowed.
  struct Case {
    const char* url;
    const char* err;
  } cases[] = {
      {"ftp://127.0.0.1/hook", "ungültige Adresse: nur http- und https-Adressen sind erlaubt (nicht \"ftp\")"},
      {"file:///etc/passwd", "ungültige Adresse: nur http- und https-Adressen sind erlaubt (nicht \"file\")"},
      {"127.0.0.1:8080/hook", "ungültige Adresse: Adresse muss mit http:// oder https:// beginnen"},
  };
  for (const Case& c : cases) {
    // No server runs here; the error has to come from checking the URL alone.
    EXPECT_EQ(SendPush({c.url, "json"}, offlineMessage(), quick()).message(), c.err) << c.url;
  }
}

// certFile_ starts by unsetting SSL_CERT_FILE, and the constructor body then points it at the test
// CA. certDir_ names a directory without hashed certificates, so only the file chosen by Trust()
// supplies a root.
class PushTlsTest : public PushTest {
 protected:
  PushTlsTest() { Trust(certs_.caFile); }
  // Each case calls this before its send, so its connection sees the root that case chose.
  void Trust(const std::string& caFile) { certFile_.Set("SSL_CERT_FILE", caFile.c_str()); }

  testsupport::TestCerts certs_ = testsupport::MakeTestCerts(dir_.path());
  EnvGuard certFile_{"SSL_CERT_FILE", nullptr};
  EnvGuard certDir_{"SSL_CERT_DIR", dir_.path().c_str()};  // holds no hashed certificates
};

// The same server certificate must be accepted whether the host is reached as localhost or as
// 127.0.0.1. A certificate for another name, or one under a root that is not trusted, must fail
// the handshake. In those cases no request is recorded, and the error starts with "TLS-Verbindung:
// " while leaving out the path and the query.
TEST_F(PushTlsTest, CertificateAndNameAreChecked) {
  struct Case {
    const char* name;
    const char* host;
    bool wrongName;
    bool otherRoot;
    bool delivered;
  } cases[] = {
      {"trusted, by name", "localhost", false, false, true},
      {"trusted, by address", "127.0.0.1", false, false, true},
      {"certificate for another name", "localhost", true, false, false},
      {"no trusted root", "localhost", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Certificate and key are switched together, so the server always holds a matching pair.
    PushServer server(Record(), {.cert = c.wrongName ? certs_.wrongNameCert : certs_.serverCert,
                                 .key = c.wrongName ? certs_.wrongNameKey : certs_.serverKey});
    ASSERT_EQ(server.StartError(), "");
    Trust(c.otherRoot ? certs_.otherCaFile : certs_.caFile);
    const std::string url = "https://" + std::string(c.host) + ":" +
                            std::to_string(server.Port()) + "/hook/geheim?token=s3cr3t";
    // A single attempt keeps the count prefix out of the message, which the StartsWith check below
    // relies on.
    Error err = SendPush({url, "ntfy"}, offlineMessage(), quick(1));
    if (c.delivered) {
      ASSERT_THAT(err, IsOk()) << err.message();
      auto requests = server.Requests();
      ASSERT_THAT(requests, SizeIs(1));
      EXPECT_EQ(requests[0]["path"], "/hook/geheim?token=s3cr3t");
      // For ntfy the body is the message text unchanged.
      EXPECT_EQ(PushBodyOf(requests[0]), offlineMessage().text);
    } else {
      EXPECT_THAT(err.message(), StartsWith("TLS-Verbindung: "));
      EXPECT_THAT(err.message(), AllOf(Not(HasSubstr("geheim")), Not(HasSubstr("s3cr3t"))));
      EXPECT_THAT(server.Requests(), IsEmpty());
    }
  }
}

// Through the manager, with the real transport: what the log shows of a target is its host.
TEST_F(PushTest, NoLogLineNamesThePathOrQuery) {
  struct LogLine {
    Level level;
    std::string msg;
  };
  // Guards lines against concurrent calls of the log callback; lines is only read after
  // WaitIdle().
  std::mutex mu;
  std::vector<LogLine> lines;
  Outputs outputs;
  // The manager's attempt count passes through unchanged, which is why the log shows 3 attempts.
  // Backoff drops to 1 ms and the timeout is capped at 500 ms, so the hanging server costs about
  // 1.5 s in all.
  outputs.sendPush = [](const config::PushTarget& t, const PushMessage& m, const PushLimits& l) {
    PushLimits fast = l;
    fast.backoff = 1ms;
    fast.timeout = std::min<std::chrono::milliseconds>(l.timeout, 500ms);
    return SendPush(t, m, fast);
  };
  // Alarm and test outputs succeed without doing anything, so only push traffic reaches the
  // network.
  outputs.alarm = [](const std::string&) { return Error(); };
  outputs.test = [](const std::string&) { return Error(); };
  Manager m(
      [&](Level level, std::string msg) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back({level, std::move(msg)});
      },
      outputs);

  // One server always answers 500, one never answers, and one answers 200, which covers every
  // outcome that gets logged.
  PushServer failing(Record(), {.statuses = "500"});
  PushServer hanging(Record(), {.hang = true});
  PushServer working(Record(), {});
  ASSERT_EQ(failing.StartError() + hanging.StartError() + working.StartError(), "");
  const std::string secret = "/hook/geheim-T0K3N?key=s3cr3t";
  config::AlertsConfig cfg;
  // The hanging target is addressed by name, so its log line must show localhost:port, not the
  // address.
  cfg.Push = {{failing.Base() + secret, "json"},
              {hanging.Base("localhost") + secret, "chat"},
              {working.Base() + secret, "ntfy"}};
  m.Update(cfg);
  m.Offline("Master", "pc-1 (127.0.0.9)", "Seit 15 s kein Heartbeat.");
  // Waits for the pushes started by Offline to finish, so all their log lines exist before lines
  // is read below.
  m.WaitIdle();
  // The ftp URL is refused before any connection; its log line shows the host with no port, since
  // the URL gives none.
  Error tested = m.TestPush({"ftp://127.0.0.1" + secret, "json"});
  EXPECT_THAT(tested, Not(IsOk()));

  std::vector<std::string> texts;
  for (const LogLine& l : lines) {
    EXPECT_THAT(l.msg, AllOf(Not(HasSubstr("geheim")), Not(HasSubstr("T0K3N")), Not(HasSubstr("s3cr3t"))))
        << l.msg;
    texts.push_back(l.msg);
  }
  const std::string f = std::to_string(failing.Port());
  const std::string h = std::to_string(hanging.Port());
  const std::string w = std::to_string(working.Port());
  // The order of the lines is not pinned; each alarm line names host:port and the outcome, and
  // never the path or query.
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre(
                         "Alarm-Push an 127.0.0.1:" + f +
                             " fehlgeschlagen: 3 Versuche, zuletzt: Antwort mit HTTP-Status 500",
                         "Alarm-Push an localhost:" + h +
                             " fehlgeschlagen: 3 Versuche, zuletzt: Antwort lesen: Zeitüberschreitung",
                         "Alarm-Push an 127.0.0.1:" + w + " gesendet",
                         "Test-Push an 127.0.0.1 fehlgeschlagen: ungültige Adresse: nur http- und "
                         "https-Adressen sind erlaubt (nicht \"ftp\")"));
  EXPECT_THAT(tested.message(), Not(HasSubstr("geheim")));
  // Only the three alarm pushes count: 1 sent and 2 failed. The refused test push adds to neither
  // counter.
  Counts counts = m.Counted();
  EXPECT_EQ(counts.PushesSent, 1u);
  EXPECT_EQ(counts.PushesFailed, 2u);
}

}  // namespace
}  // namespace orvitane::alert
