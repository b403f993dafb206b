// The HTTP transport under abuse: many idle and slow connections, malformed and pipelined
// requests, listener faults and the connection cap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "raw_conn.h"
#include "server/http_server.h"
#include "support/temp_dir.h"
#include "testutil_server.h"
#include "support/error_matchers.h"
#include "support/proc_status.h"

namespace orvitane::server {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using ::testing::Not;

using namespace std::chrono_literals;
using testing::ApiServer;
using testing::HandlerServer;
using testing::RawConn;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// HTTP/1.1 requires a Host field, so every raw request carries this one.
const std::string kHost = "Host: 127.0.0.1\r\n";

// A master that starts by itself on a free UDP port, so the application is running when the test
// begins.
std::string startedMaster() {
  return DumpJson(Json{{"mode", "master"},
                       {"autoStart", true},
                       {"master", Json{{"listenPort", testing::freeUdpPort()}}}});
}

// Without a CRLF, the whole answer is returned.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// An answer without the blank line that ends the header gives an empty body.
std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

bool closes(const std::string& answer) {
  return answer.find("\r\nConnection: close\r\n") != std::string::npos;
}

// Echoes the path, so each answer shows which request it belongs to.
void answerPath(const Request& req, Response& res) {
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.body = req.path;
}

// Milliseconds for each of n state requests, sorted.
std::vector<double> timeStateRequests(httpclient::Client& client, int n) {
  std::vector<double> millis;
  for (int i = 0; i < n; ++i) {
    Clock::time_point start = Clock::now();
    auto r = client.Get("/api/state");
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_TRUE(r && r->status == 200);
  }
  // Sorted so that index n/2 is the median and back() is the slowest.
  std::sort(millis.begin(), millis.end());
  return millis;
}

TEST(TransportTest, IdleAndSlowConnectionsDoNotDelayOthers) {
  TempDir dir;
  ApiServer s(dir);
  auto client = s.client();
  // The first request pays the one-off costs and is kept out of the measurement.
  ASSERT_TRUE(client->Get("/api/state"));  // first-use costs are not what is measured
  std::vector<double> alone = timeStateRequests(*client, 10);

  std::vector<std::unique_ptr<RawConn>> idle;
  // These 200 connections never send anything.
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConn>(s.port()));
    ASSERT_TRUE(idle.back()->ok());
  }
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawConn>(s.port()));
    ASSERT_TRUE(slow.back()->ok());
  }
  // The slow ones trickle a header, one byte per connection every 10 ms.
  std::jthread trickler([&](std::stop_token stop) {
    // The header never ends with a blank line, so the server must wait on each slow connection.
    // About 1050 bytes at 10 ms each take over 10 s, longer than the measurement. The jthread's
    // stop request ends the loop when the test returns.
    const std::string header = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
                               std::string(1000, 'a');
    for (size_t i = 0; i < header.size() && !stop.stop_requested(); ++i) {
      for (auto& c : slow) c->Send(header.substr(i, 1));
      std::this_thread::sleep_for(10ms);
    }
  });
  // Gives the server time to accept every connection before the second measurement.
  std::this_thread::sleep_for(200ms);  // every connection has been accepted and waits

  std::vector<double> beside = timeStateRequests(*client, 10);
  // Prints both medians (index size/2) and maxima so the figures show up in the test log.
  std::printf("state request alone: median %.2f ms, max %.2f ms; beside 200 idle and 20 slow "
              "connections: median %.2f ms, max %.2f ms\n",
              alone[alone.size() / 2], alone.back(), beside[beside.size() / 2], beside.back());
  ::testing::Test::RecordProperty("state_request_median_us",
                                  static_cast<int>(beside[beside.size() / 2] * 1000));
  // The real figure is far lower; the bound only allows for a loaded machine and sanitizers.
  EXPECT_LT(beside.back(), 2000.0);
}

TEST(TransportTest, ABlockingHandlerHoldsOnlyItsOwnConnection) {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. The /block handler waits on cv until this is true.
  bool release = false;
  HandlerServer s([&](const Request& req, Response& res) {
    if (req.path == "/block") {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
    }
    answerPath(req, res);
  });
  // This request occupies one connection with a handler that does not return until release is set.
  std::jthread blocked([&] {
    httpclient::Client c("127.0.0.1", s.port());
    auto r = c.Get("/block");
    EXPECT_TRUE(r && r->body == "/block");
  });
  // Gives the blocked request time to reach the handler before the fast ones are sent.
  std::this_thread::sleep_for(100ms);
  httpclient::Client c("127.0.0.1", s.port());
  for (int i = 0; i < 5; ++i) {
    Clock::time_point start = Clock::now();
    auto r = c.Get("/fast");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "/fast");
    EXPECT_LT(Clock::now() - start, 2s);
  }
  {
    // Without the release, the blocked handler would never return and the jthread's join at the
    // end of scope would hang.
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
}

TEST(TransportTest, MalformedRequests) {
  struct Case {
    std::string what;
    std::string request;
    std::string status;  // of the one answer
    std::string body;
  };
  // Each case expects exactly one answer. The DELETE /api/logs appended to every request must not
  // run. The broken-chunk case still expects 200 from /api/stop, and its body is not checked.
  const std::vector<Case> cases = {
      {"a length that is no number",
       "POST /api/stop HTTP/1.1\r\n" + kHost + "Content-Length: abc\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Ungültige Anfrage\n"},
      {"a length and chunked at once",
       "POST /api/stop HTTP/1.1\r\n" + kHost +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Ungültige Anfrage\n"},
      {"two different lengths",
       "POST /api/stop HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request", "Ungültige Anfrage\n"},
      {"a broken request line", "GET /api/state\r\n" + kHost + "\r\n", "HTTP/1.1 400 Bad Request",
       "Ungültige Anfrage\n"},
      {"a broken chunk", "POST /api/stop HTTP/1.1\r\n" + kHost +
           "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", ""},
      {"a header over the limit",
       "GET /api/state HTTP/1.1\r\n" + kHost + "X-Filler: " + std::string(8000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "Anfragekopf zu groß\n"},
      {"two Host fields", "GET /api/state HTTP/1.1\r\n" + kHost + "Host: 127.0.0.2\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Ungültige Anfrage\n"},
  };
  TempDir dir;
  // The 4096-byte header limit turns the 8000-byte filler into a 431. The started master matters
  // for the final check, which expects log entries that a DELETE /api/logs would have cleared.
  ApiServer s(dir, startedMaster(), [](HttpServer::Options& o) { o.limits.headerBytes = 4096; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConn conn(s.port());
    // A well-formed request follows the bad one on the same connection, to show that nothing after
    // a refusal is served.
    ASSERT_TRUE(conn.Send(c.request + "DELETE /api/logs HTTP/1.1\r\n" + kHost + "\r\n"));
    std::string answer = conn.ReadAnswer();
    EXPECT_EQ(statusLine(answer), c.status) << answer;
    // An empty expected body skips the body check for that case.
    if (!c.body.empty()) {
      EXPECT_EQ(bodyOf(answer), c.body);
    }
    // Refusals still carry the X-Frame-Options header.
    EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(closes(answer)) << answer;
    EXPECT_TRUE(conn.ClosedByServer()) << "nothing after the refused request is served";
  }
  app::State state = s.app().State();
  EXPECT_FALSE(state.Logs.empty()) << "no request hidden behind a refused one ran";
}

// Beast keeps a field in at most 64 KiB and throws on a longer one; such a request is refused
// like any other oversized or malformed one, and the server serves on.
TEST(TransportTest, FieldsTooLongForTheParserAreRefused) {
  const std::string config =
      DumpJson(Json{{"mode", "master"}, {"intervalSeconds", 7}, {"missedBeats", 3},
                    {"master", Json{{"listenPort", 7001}}}, {"slave", Json{{"masterPort", 7777}}},
                    {"alerts", Json{{"repeatMinutes", 5}, {"mailSettings", Json{{"port", 25}}}}}});
  // A chunk size is written in hex, so the configuration's length is formatted with %zx.
  char size[16];
  std::snprintf(size, sizeof size, "%zx", config.size());
  struct Case {
    std::string what;
    std::string request;
    std::string status;
  };
  // The 64 KiB value case is one byte longer than the 65533-byte value that the end of the test
  // shows is still served. The trailer case sends a complete configuration before the oversized
  // trailer.
  const std::vector<Case> cases = {
      {"a field value of 64 KiB",
       "GET / HTTP/1.1\r\n" + kHost + "X-Big: " + std::string(65534, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a Host value of 70 KB",
       "GET /api/state HTTP/1.1\r\nHost: " + std::string(70000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a field name of 70 KB",
       "GET / HTTP/1.1\r\n" + kHost + std::string(70000, 'X') + ": 1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer field of 70 KB after a good configuration",
       "POST /api/config HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" + size +
           "\r\n" + config + "\r\n0\r\nX-Trailer: " + std::string(70000, 't') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  TempDir dir;
  ApiServer s(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      RawConn conn(s.port());
      ASSERT_TRUE(conn.Send(c.request));
      std::string answer = conn.ReadAnswer();
      EXPECT_EQ(statusLine(answer), c.status) << answer.substr(0, 300);
      EXPECT_TRUE(closes(answer)) << answer.substr(0, 300);
      EXPECT_TRUE(conn.ClosedByServer());
    }
    // A fresh client after each refused case shows that the server still serves.
    httpclient::Client next("127.0.0.1", s.port());
    auto r = next.Get("/api/state");
    ASSERT_TRUE(r) << "the server serves on";
    EXPECT_EQ(r->status, 200);
  }
  // The trailer case posted intervalSeconds 7. The value is still 5, so the configuration in its
  // body was not applied.
  EXPECT_EQ(s.app().State().Config.IntervalSeconds, 5) << "the broken request changed nothing";

  // The longest field the parser holds is still served.
  RawConn conn(s.port());
  // 65533 bytes is one less than the refused 65534 and still gets 200.
  ASSERT_TRUE(conn.Send("GET /api/state HTTP/1.1\r\n" + kHost + "X-Big: " +
                        std::string(65533, 'a') + "\r\n\r\n"));
  EXPECT_EQ(statusLine(conn.ReadAnswer()), "HTTP/1.1 200 OK");
}

// A failure that escapes the request's steps (here an answer whose header Beast cannot hold)
// ends that connection with one log line; other connections and later ones are served.
TEST(TransportTest, AFailureOutsideTheHandlerEndsOnlyItsConnection) {
  std::mutex mu;
  std::vector<std::string> logged;
  HttpServer::Options options;
  options.log = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    logged.emplace_back(line);
  };
  // The 70000-byte X-Echo header makes writing the answer fail after the handler has returned.
  HandlerServer s(
      [](const Request& req, Response& res) {
        if (req.path == "/huge-header") res.headers.Set("X-Echo", std::string(70000, 'e'));
        answerPath(req, res);
      },
      std::move(options));
  RawConn conn(s.port());
  ASSERT_TRUE(conn.Send("GET /huge-header HTTP/1.1\r\n" + kHost + "\r\n"));
  // Nothing at all is written, not even a status line, before the server closes.
  EXPECT_EQ(conn.ReadAnswer(), "");
  EXPECT_TRUE(conn.ClosedByServer());

  httpclient::Client c("127.0.0.1", s.port());
  auto r = c.Get("/after");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/after");
  std::lock_guard<std::mutex> lock(mu);
  // Exactly one log line for the failed connection, and none for the later request.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "Verbindung zur GUI wegen eines internen Fehlers geschlossen: field value too large");
}

TEST(TransportTest, ChunkedBodyIsReadToItsEndNotTakenForRequests) {
  TempDir dir;
  ApiServer s(dir, startedMaster());
  ASSERT_TRUE(s.app().State().Running);
  const std::string inner = "POST /api/stop HTTP/1.1\r\n" + kHost + "\r\n";
  char size[16];
  // The chunk holds a complete POST /api/stop request, and its length is written in hex.
  std::snprintf(size, sizeof size, "%zx", inner.size());
  RawConn conn(s.port());
  ASSERT_TRUE(conn.Send("DELETE /api/logs HTTP/1.1\r\n" + kHost +
                        "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + inner +
                        "\r\n0\r\n\r\n"));
  std::string first = conn.ReadAnswer();
  EXPECT_EQ(statusLine(first), "HTTP/1.1 200 OK") << first;
  EXPECT_FALSE(closes(first)) << "the body was read, the connection carries on";
  // The DELETE ran and emptied the logs. The chunk was taken as its body.
  EXPECT_EQ(Json::parse(bodyOf(first))["logs"], Json::array());

  ASSERT_TRUE(conn.Send("GET /api/state HTTP/1.1\r\n" + kHost + "\r\n"));
  std::string second = conn.ReadAnswer();
  EXPECT_EQ(statusLine(second), "HTTP/1.1 200 OK") << second;
  // Still running, so the /api/stop inside the body was never executed.
  EXPECT_EQ(Json::parse(bodyOf(second))["running"], true) << "the body's request never ran";
}

TEST(TransportTest, BodyShorterThanItsLength) {
  TempDir dir;
  // A 300 ms read wait makes the silent-client case end quickly.
  ApiServer s(dir, "", [](HttpServer::Options& o) { o.limits.readWait = 300ms; });
  // The head declares 100 bytes but sends only the 13-character start of a JSON document.
  const std::string head =
      "POST /api/config HTTP/1.1\r\n" + kHost + "Content-Length: 100\r\n\r\n{\"mode\":\"mas";
  // Both ends of the wait are checked: end of input when the client shuts its sending side, and
  // the read wait when it stays silent.
  for (bool clientCloses : {true, false}) {
    SCOPED_TRACE(clientCloses ? "the client ends sending" : "the client goes quiet");
    RawConn conn(s.port());
    ASSERT_TRUE(conn.Send(head));
    if (clientCloses) conn.EndSending();
    Clock::time_point start = Clock::now();
    std::string answer = conn.ReadAnswer();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request") << answer;
    std::string message = Json::parse(bodyOf(answer)).value("error", "");
    EXPECT_FALSE(message.empty()) << "the JSON reader's message on the cut-off body";
    EXPECT_TRUE(closes(answer)) << answer;
    EXPECT_TRUE(conn.ClosedByServer());
    // Either way, the answer comes well within 10 s.
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

TEST(TransportTest, PipelinedRequestsAreAnsweredInOrder) {
  HandlerServer s(answerPath);
  RawConn conn(s.port());
  // Both requests go out in one send, before the first answer has been read.
  ASSERT_TRUE(conn.Send("GET /first HTTP/1.1\r\n" + kHost + "\r\nGET /second HTTP/1.1\r\n" +
                        kHost + "\r\n"));
  std::string first = conn.ReadAnswer();
  std::string second = conn.ReadAnswer();
  EXPECT_EQ(statusLine(first), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(first), "/first");
  EXPECT_EQ(statusLine(second), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(second), "/second");
  // Without a Connection: close, the connection stays usable after the pipelined pair.
  EXPECT_FALSE(closes(second));
  // Still open for more.
  ASSERT_TRUE(conn.Send("GET /third HTTP/1.1\r\n" + kHost + "\r\n"));
  EXPECT_EQ(bodyOf(conn.ReadAnswer()), "/third");
}

TEST(TransportTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  TempDir dir;
  ApiServer s(dir);
  const std::string body = R"({"key":"pc1","enabled":false})";
  RawConn conn(s.port());
  // Only the header is sent. The body follows once the server has asked for it.
  ASSERT_TRUE(conn.Send("POST /api/master/alerts HTTP/1.1\r\n" + kHost +
                        "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n"));
  // The interim 100 Continue comes before the final answer, and only after the body has been
  // requested.
  EXPECT_EQ(statusLine(conn.ReadAnswer()), "HTTP/1.1 100 Continue");
  ASSERT_TRUE(conn.Send(body));
  std::string answer = conn.ReadAnswer();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer;
  // The 200 answer shows the body was read and applied: the key "pc1" now appears in
  // disabledAlerts.
  EXPECT_EQ(Json::parse(bodyOf(answer))["config"]["master"]["disabledAlerts"],
            Json::array({"pc1"}));
}

TEST(TransportTest, PassingAcceptErrorsAreRetriedAndLoggedOnce) {
  std::atomic<int> calls{0};
  std::mutex mu;
  std::vector<std::string> logged;
  HttpServer::Options options;
  const std::vector<int> faults = {ECONNABORTED, ENOBUFS, ENOMEM, EPROTO, EMFILE, ECONNABORTED};
  // The first six accept attempts fail with these errors, and every later attempt is passed
  // through.
  options.acceptFault = [&]() -> std::error_code {
    // calls++ yields the previous count, so n runs 0, 1, 2 and so on, picking each fault in turn.
    int n = calls++;
    if (n < static_cast<int>(faults.size())) return {faults[n], std::generic_category()};
    return {};
  };
  options.log = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    logged.emplace_back(line);
  };
  HandlerServer s(answerPath, std::move(options));
  httpclient::Client c("127.0.0.1", s.port());
  auto r = c.Get("/still-serving");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/still-serving");
  // More calls than faults show that accepting went on after the last injected failure.
  EXPECT_GT(calls.load(), static_cast<int>(faults.size()));
  std::lock_guard<std::mutex> lock(mu);
  // The single line names the first error of the run, ECONNABORTED, whose text is "Software caused
  // connection abort".
  ASSERT_EQ(logged.size(), 1u) << "one line for the whole run of failures";
  EXPECT_EQ(logged[0],
            "Verbindung zur GUI konnte nicht angenommen werden: accept: Software caused "
            "connection abort; neuer Versuch folgt");
}

TEST(TransportTest, OtherAcceptErrorsEndServing) {
  HttpServer::Options options;
  // Every accept attempt fails with EINVAL, which is not retried.
  options.acceptFault = [] { return std::error_code(EINVAL, std::generic_category()); };
  HandlerServer s(answerPath, std::move(options));
  // Wait joins the serving thread and returns the error that made Serve stop.
  Error err = s.Wait();
  ASSERT_THAT(err, Not(IsOk()));
  EXPECT_THAT(err, HasMessage("accept: Invalid argument"));
}

TEST(TransportTest, ConnectionsBeyondTheCapAreAnswered503AndClosed) {
  HttpServer::Options options;
  options.maxConnections = 3;
  // A 300 s idle limit keeps the three held connections open for the whole test.
  options.limits.idle = 300s;
  HandlerServer s(answerPath, std::move(options));
  std::vector<std::unique_ptr<RawConn>> held;
  // Each held connection is served one request first, so all three count as open when the fourth
  // arrives.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConn>(s.port()));
    ASSERT_TRUE(held.back()->Send("GET /held HTTP/1.1\r\n" + kHost + "\r\n"));
    ASSERT_EQ(bodyOf(held.back()->ReadAnswer()), "/held");
  }
  RawConn over(s.port());
  ASSERT_TRUE(over.Send("GET /over HTTP/1.1\r\n" + kHost + "\r\n"));
  std::string answer = over.ReadAnswer();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
  EXPECT_EQ(bodyOf(answer), "Zu viele gleichzeitige Verbindungen\n");
  EXPECT_TRUE(closes(answer));
  // The 503 answer carries Cache-Control: no-store.
  EXPECT_NE(answer.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_TRUE(over.ClosedByServer());

  // A place that comes free is taken again.
  held.pop_back();
  std::string again;
  for (Clock::time_point until = Clock::now() + 5s; Clock::now() < until;) {
    httpclient::Client c("127.0.0.1", s.port());
    auto r = c.Get("/again");
    if (r && r->status == 200) {
      again = r->body;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(again, "/again");
}

TEST(TransportTest, CloseCutsARequestInProgress) {
  std::atomic<bool> entered{false};
  HandlerServer s([&](const Request& req, Response& res) {
    entered = true;
    // Reads a body that never comes: only Close can end the wait in time.
    std::array<char, 16> buf;
    // Ten bytes are declared and none are sent, so this read waits until the server cuts it off.
    Result<size_t> n = req.body->Read(buf);
    EXPECT_THAT(n, Not(IsOk()));
    answerPath(req, res);
  });
  RawConn conn(s.port());
  ASSERT_TRUE(conn.Send("POST /slow HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\n\r\n"));
  while (!entered) std::this_thread::sleep_for(5ms);
  // The handler has been entered by now, so Close meets a request in progress.
  Clock::time_point start = Clock::now();
  s.http().Close();
  // Serve ends without error when it is stopped by Close.
  EXPECT_THAT(s.Wait(), IsOk());
  EXPECT_LT(Clock::now() - start, 4s) << "well before the 5 s read wait";
  // The cut-off connection gets no answer at all.
  EXPECT_EQ(conn.ReadAnswer(), "") << "cut off, not answered";
}

// An answer is freed once written: clients that read it and then keep their connections open
// (the server waits a while for them to close) hold none of its memory.
TEST(TransportTest, AnAnswerIsFreedBeforeTheWaitForTheClientToClose) {
  // Each answer is 32 MiB (32 << 20 bytes), 64 MiB for both clients together.
  constexpr size_t kBody = 32 << 20;
  constexpr int kClients = 2;
  HandlerServer s([](const Request&, Response& res) { res.body.assign(kBody, 'x'); });
  // VmRSS is in KiB, so a bound of 16 * 1024 below is 16 MiB, half of one answer.
  const long before = testsupport::ProcStatus("VmRSS");
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kClients; ++i) {
    auto conn = std::make_unique<RawConn>(s.port());
    // Connection: close makes the server wait for the client to close after writing the answer.
    ASSERT_TRUE(conn->Send("GET /big HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"));
    // Read and drop the answer: the server then waits for the close that does not come.
    size_t received = 0;
    // Reads straight from the socket and counts the bytes without keeping them, so the client side
    // keeps no copy of the answer.
    std::array<char, 65536> buf;
    while (received < kBody) {
      ssize_t n = ::recv(conn->fd(), buf.data(), buf.size(), 0);
      ASSERT_GT(n, 0);
      received += static_cast<size_t>(n);
    }
    conns.push_back(std::move(conn));
  }
  // Well within the server's wait of a second; below half an answer, as a sanitizer may keep
  // shadow memory of an eighth of what was mapped.
  long now = 0;
  // The resident size is polled for 800 ms, and the loop stops as soon as it falls below the
  // bound.
  for (Clock::time_point until = Clock::now() + 800ms; Clock::now() < until;) {
    now = testsupport::ProcStatus("VmRSS");
    if (now < before + 16 * 1024) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(now, before + 16 * 1024) << "KiB resident, " << before << " before";
}

}  // namespace
}  // namespace orvitane::server
