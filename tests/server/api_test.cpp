// The API routes against the real server: answers, status codes, headers and bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "net/udp_socket.h"
#include "server/internal/metrics_text.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "testutil_server.h"
#include "support/error_matchers.h"

namespace orvitane::server {
namespace {

using testsupport::IsOk;

using testing::ApiServer;
using testsupport::TempDir;

// The exact Content-Type of every JSON answer, charset included.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// ORVITANE_SOURCE_DIR is a compile-time macro, so the web files are read from the source tree.
constexpr const char* kWebDir = ORVITANE_SOURCE_DIR "/web";

Json body(const httpclient::Result& r) { return Json::parse(r->body); }

// Yields an empty string when the body has no error field.
std::string errorOf(const httpclient::Result& r) { return body(r).value("error", std::string()); }

// These four headers belong on every answer. The count check ensures Cache-Control appears once,
// not twice.
void expectProtectiveHeaders(const httpclient::Response& r) {
  EXPECT_EQ(r.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r.get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r.get_header_value_count("Cache-Control"), 1u);
}

std::string masterConfig(int port) {
  return DumpJson(Json{{"mode", "master"}, {"master", Json{{"listenPort", port}}}});
}

// The state report is served as one compact JSON line with the protective headers.
TEST(ApiTest, StateIsCompactJsonWithTheProtectiveHeaders) {
  TempDir dir;
  ApiServer s(dir);
  auto r = s.client()->Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), kJsonType);
  expectProtectiveHeaders(*r);
  ASSERT_FALSE(r->body.empty());
  EXPECT_EQ(r->body.back(), '\n');
  // The only newline is the trailing one: find("\n") must land on the last character.
  EXPECT_EQ(r->body.find("\n"), r->body.size() - 1) << "compact: one line";
  Json state = body(r);
  // The first key must be config, so the JSON keeps the order in which keys are inserted.
  EXPECT_EQ(state.begin().key(), "config");
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["version"], "1.3.0");
  // The body equals the application's own state, serialised and followed by a newline.
  EXPECT_EQ(r->body, DumpJson(s.app().State().ToJson()) + "\n")
      << "the body is the application's state report";
}

// HEAD answers with the same status and headers as GET but with an empty body.
TEST(ApiTest, HeadStateAnswersLikeGetWithoutBody) {
  TempDir dir;
  ApiServer s(dir);
  auto r = s.client()->Head("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), kJsonType);
  EXPECT_TRUE(r->body.empty());
  expectProtectiveHeaders(*r);
}

// Unknown paths and unsupported methods on known paths all share one plain-text 404, including
// GETs on POST-only routes and OPTIONS.
TEST(ApiTest, UnknownPathsAndOtherMethodsArePlainText404) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  std::vector<std::pair<std::string, httpclient::Result>> answers;
  answers.emplace_back("GET /api/config", c->Get("/api/config"));
  answers.emplace_back("GET /api/start", c->Get("/api/start"));
  answers.emplace_back("GET /nope", c->Get("/nope"));
  // "/api/" by itself is an unknown path, not a prefix that gets served.
  answers.emplace_back("GET /api/", c->Get("/api/"));
  answers.emplace_back("PUT /api/state", c->Put("/api/state", "{}", "application/json"));
  answers.emplace_back("DELETE /api/state", c->Delete("/api/state"));
  answers.emplace_back("POST /api/logs", c->Post("/api/logs", "", "application/json"));
  answers.emplace_back("PATCH /api/config", c->Patch("/api/config", "{}", "application/json"));
  answers.emplace_back("OPTIONS /api/state", c->Options("/api/state"));
  for (const auto& [what, r] : answers) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->body, "404 page not found\n");
    expectProtectiveHeaders(*r);
  }
}

// The names of the files in web/, as the program embeds them.
std::vector<std::string> pageFiles() {
  // Regular files only, sorted by name; the sorting lets PageScriptsImportOnlyServedFiles use
  // binary_search on this list.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kWebDir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readPageFile(const std::string& name) {
  return testing::readFile(std::string(kWebDir) + "/" + name);
}

// The extension keeps its dot, as in ".js", to match the keys of the types map.
std::string extensionOf(const std::string& name) {
  return std::filesystem::path(name).extension().string();
}

// Every file of web/ is served under its own name, byte for byte, with its type; "/" is the
// page itself. The page's scripts are modules, so each of them is fetched by the browser.
TEST(ApiTest, ServesThePageFiles) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  // A web/ file with any other extension fails at the lookup below, so a new file type also needs
  // an entry here.
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
  };
  // "/" serves index.html; every other file is served under its own name.
  std::vector<std::pair<std::string, std::string>> served = {{"/", "index.html"}};
  for (const std::string& name : pageFiles()) served.emplace_back("/" + name, name);

  std::set<std::string> fetched;
  for (const auto& [path, file] : served) {
    SCOPED_TRACE(path);
    auto type = types.find(extensionOf(file));
    ASSERT_NE(type, types.end()) << "no expected type for " << file;
    auto r = c->Get(path.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), type->second);
    EXPECT_EQ(r->body, readPageFile(file));
    expectProtectiveHeaders(*r);
    fetched.insert(file);
  }
  // The three core files must exist, so an empty web/ folder cannot pass.
  for (const char* name : {"index.html", "app.js", "style.css"}) {
    EXPECT_TRUE(fetched.contains(name)) << name;
  }
}

// A module that imports a file the program does not serve stops the whole page from loading.
TEST(ApiTest, PageScriptsImportOnlyServedFiles) {
  const std::vector<std::string> files = pageFiles();
  // Group 1 is a quoted path starting with a dot after "from", "import" or "import(". For example,
  // import { a } from "./b.js" yields "./b.js".
  const std::regex relativeImport(R"((?:\bfrom|\bimport)\s*\(?\s*["'](\.[^"']*)["'])");
  int imports = 0;
  for (const std::string& file : files) {
    if (extensionOf(file) != ".js") continue;
    SCOPED_TRACE(file);
    const std::string text = readPageFile(file);
    for (std::sregex_iterator it(text.begin(), text.end(), relativeImport), end; it != end; ++it) {
      const std::string target = (*it)[1];
      // A path like "../x" or ".x" fails here.
      ASSERT_TRUE(target.starts_with("./")) << target << ": the page files have no folders";
      // substr(2) drops "./", so "./b.js" is looked up as "b.js" among the served names.
      EXPECT_TRUE(std::binary_search(files.begin(), files.end(), target.substr(2))) << target;
      ++imports;
    }
  }
  // At least one relative import must have been found.
  EXPECT_GT(imports, 0) << "the entry imports the other modules";
}

TEST(ApiTest, ConfigIsDecodedIntoAnEmptyRecordAndValidated) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();

  // An empty body is not JSON and gets 400 with a JSON error.
  auto empty = c->Post("/api/config", "", "application/json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  EXPECT_EQ(empty->get_header_value("Content-Type"), kJsonType);
  EXPECT_FALSE(errorOf(empty).empty());

  // "{}" decodes into an empty record, whose empty mode fails validation with the mode message.
  auto zero = c->Post("/api/config", "{}", "application/json");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->status, 400);
  EXPECT_EQ(zero->body, "{\"error\":\"ungültiger Modus (erwartet: master oder slave)\"}\n");

  // Validated before it is normalised: an interval of 0 is refused.
  auto interval = c->Post("/api/config", R"({"mode":"master","intervalSeconds":0})",
                          "application/json");
  ASSERT_TRUE(interval);
  EXPECT_EQ(errorOf(interval), "Heartbeat-Intervall muss zwischen 1 und 3600 Sekunden liegen");

  // A number where a string is expected is refused rather than converted.
  auto wrongType = c->Post("/api/config", R"({"mode":5})", "application/json");
  ASSERT_TRUE(wrongType);
  EXPECT_EQ(wrongType->status, 400);
  EXPECT_FALSE(errorOf(wrongType).empty());

  // Keys in any case, unknown keys and a second value after the first are all fine.
  const std::string good =
      R"({"MODE":"master","intervalSeconds":7,"missedBeats":2,"master":{"listenPort":7001},)"
      R"("slave":{"masterPort":7777},"alerts":{"repeatMinutes":5,"mailSettings":{"port":25}},)"
      R"("unknown":[1,2]} {"mode":"slave"})";
  // MODE is read as mode, unknown is ignored, and the trailing {"mode":"slave"} is never read.
  auto ok = c->Post("/api/config", good, "application/json");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  Json state = body(ok);
  EXPECT_EQ(state["config"]["intervalSeconds"], 7);
  EXPECT_EQ(state["config"]["master"]["listenPort"], 7001);
  // The saved file is written indented: the value follows ": " with a space.
  EXPECT_NE(testing::readFile(s.configPath()).find("\"intervalSeconds\": 7"), std::string::npos);
}

TEST(ApiTest, JsonBodiesOverOneMebibyteAreRefused) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  // The mode string alone is 1048586 bytes, above the 1 MiB limit.
  const std::string big = R"({"mode":")" + std::string((1 << 20) + 10, 'a') + R"("})";
  // All three JSON routes share the same limit and the same error text.
  for (const char* path : {"/api/config", "/api/master/alerts", "/api/test/mail"}) {
    auto r = c->Post(path, big, "application/json");
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 400) << path;
    EXPECT_EQ(errorOf(r), "http: request body too large") << path;
  }
  // A value complete within the limit counts, whatever follows it.
  const std::string padded =
      R"({"key":"pc1","enabled":false})" + std::string((1 << 20) + 10, ' ');
  auto r = c->Post("/api/master/alerts", padded, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST(ApiTest, SlaveAlertSwitchNeedsEnabled) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  // A missing enabled and a null enabled are refused alike.
  for (const char* b : {R"({"key":"x"})", R"({"key":"x","enabled":null})"}) {
    auto r = c->Post("/api/master/alerts", b, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << b;
    EXPECT_EQ(errorOf(r), "enabled fehlt") << b;
  }
  // Key and ENABLED match in any case; the extra field x is ignored. Switching off puts the key
  // into disabledAlerts.
  auto off = c->Post("/api/master/alerts", R"({"Key":"pc-1","ENABLED":false,"x":1})",
                     "application/json");
  ASSERT_TRUE(off);
  ASSERT_EQ(off->status, 200) << off->body;
  EXPECT_EQ(body(off)["config"]["master"]["disabledAlerts"], Json::array({"pc-1"}));

  // A key containing a space is not a valid slave address; the error quotes it.
  auto bad = c->Post("/api/master/alerts", R"({"key":"pc 1","enabled":false})",
                     "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(errorOf(bad), "ungültige Slave-Adresse \"pc 1\"");

  auto broken = c->Post("/api/master/alerts", R"({"key":)", "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_FALSE(errorOf(broken).empty());
}

// Start ignores its body. The report has a master section only while the watch runs.
TEST(ApiTest, StartAndStopTheWatch) {
  TempDir dir;
  ApiServer s(dir, masterConfig(testing::freeUdpPort()));
  auto c = s.client();
  auto started = c->Post("/api/start", "ignored body", "text/plain");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  Json state = body(started);
  EXPECT_EQ(state["running"], true);
  EXPECT_TRUE(state.contains("master"));

  auto stopped = c->Post("/api/stop", "", "application/json");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(body(stopped)["running"], false);
  EXPECT_FALSE(body(stopped).contains("master"));
}

TEST(ApiTest, FailedStartAnswersTheEnginesError) {
  TempDir dir;
  // Port 0 lets the OS pick a port. Keeping the socket open holds that port, so the master cannot
  // bind it and the start fails.
  auto taken = net::UdpSocket::Bind(0);
  ASSERT_THAT(taken, IsOk());
  ApiServer s(dir, masterConfig((*taken)->LocalPort()));
  auto r = s.client()->Post("/api/start", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  std::string message = errorOf(r);
  EXPECT_FALSE(message.empty());
  // On failure the body holds nothing but the error field. The same message becomes the
  // application's LastError.
  EXPECT_EQ(body(r).size(), 1u) << "no state on failure";
  EXPECT_EQ(s.app().State().LastError, message);
}

TEST(ApiTest, SoundTestReadsOnlyADeclaredBody) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  // The FILE key matches file, and the named file is played.
  auto named = c->Post("/api/test/audio", R"({"FILE":"/tmp/ton.wav"})", "application/json");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200);
  EXPECT_EQ(named->body, "{\"ok\":true}\n");

  // No body, broken JSON, and a chunked body all play the configured sound (none here).
  auto none = c->Post("/api/test/audio");
  auto broken = c->Post("/api/test/audio", "{\"file\":", "application/json");
  // The first call writes the body and the next call ends it. With no Content-Length the body goes
  // out chunked, and the server does not read it.
  auto chunked = c->Post(
      "/api/test/audio",
      [](size_t offset, httpclient::DataSink& sink) {
        if (offset == 0) {
          const std::string b = R"({"file":"/tmp/chunked.wav"})";
          sink.write(b.data(), b.size());
        } else {
          sink.done();
        }
        return true;
      },
      "application/json");
  for (const auto* r : {&none, &broken, &chunked}) {
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->status, 200) << (*r)->body;
  }
  // The recorder sees the named file once, then an empty name three times, meaning the configured
  // sound.
  EXPECT_EQ(s.rec().tests(), (std::vector<std::string>{"/tmp/ton.wav", "", "", ""}));

  // When the recorder reports an error, the answer is 500 with that message.
  s.rec().setTestResult(Error("Audiogerät nicht verfügbar"));
  auto failed = c->Post("/api/test/audio", "{}", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(errorOf(failed), "Audiogerät nicht verfügbar");
}

TEST(ApiTest, MailTestUsesTheSettingsAsSent) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  // Missing settings are refused before any mail is sent.
  auto incomplete = c->Post("/api/test/mail", "{}", "application/json");
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->status, 400);
  EXPECT_FALSE(errorOf(incomplete).empty());
  EXPECT_TRUE(s.rec().mails().empty());

  // The settings are used exactly as sent: port 2525 and the given password, not values from the
  // stored config.
  auto ok = c->Post("/api/test/mail",
                    R"({"host":"127.0.0.1","port":2525,"from":"a@example.org",)"
                    R"("to":["b@example.org"],"password":"geheim"})",
                    "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(ok->body, "{\"ok\":true}\n");
  ASSERT_EQ(s.rec().mails().size(), 1u);
  EXPECT_EQ(s.rec().mails()[0].Port, 2525);
  EXPECT_EQ(s.rec().mails()[0].Password, "geheim");

  // A port sent as a string is refused.
  auto wrongType = c->Post("/api/test/mail", R"({"port":"25"})", "application/json");
  ASSERT_TRUE(wrongType);
  EXPECT_EQ(wrongType->status, 400);
}

TEST(ApiTest, ClearLogsAndEscapedLogText) {
  // The folder name puts <, > and & into the first log line ("Konfiguration: <path>").
  TempDir dir("orvitane-a<b>&c-");
  ApiServer s(dir);
  auto c = s.client();
  auto r = c->Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.find('<'), std::string::npos);
  EXPECT_EQ(r->body.find('>'), std::string::npos);
  EXPECT_EQ(r->body.find('&'), std::string::npos);
  EXPECT_NE(r->body.find("a\\u003cb\\u003e\\u0026c"), std::string::npos);
  // Parsing restores the characters, so the first log line names the config path unchanged.
  EXPECT_EQ(body(r)["logs"][0]["msg"], "Konfiguration: " + s.configPath());

  // Clearing answers with the new state, whose logs are an empty array.
  auto cleared = c->Delete("/api/logs");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_EQ(body(cleared)["logs"], Json::array());
}

// The push test against a real HTTP server on loopback (tests/alert/push_server.py): the
// stored URL behind a mask, the reasons of a refusal, and the counters of /metrics.
TEST(ApiTest, TestPushAndItsCounters) {
  TempDir dir;
  const std::string record = dir.File("push.jsonl");
  // The script answers 200, 200, 500 in order, so only the third request that reaches it fails.
  testsupport::ScriptServer hook(ORVITANE_SOURCE_DIR "/tests/alert/push_server.py",
                                 {"--record", record, "--statuses", "200,200,500"});
  ASSERT_EQ(hook.StartError(), "");
  const std::string base = "http://127.0.0.1:" + std::to_string(hook.Port());
  ApiServer s(dir);
  auto c = s.client();

  // The current config is read back, metrics are turned on, and one push target with a secret path
  // and query is added.
  Json cfg = body(c->Get("/api/state"))["config"];
  cfg["metrics"] = true;
  cfg["alerts"]["push"] = Json::array({Json{{"url", base + "/hook/geheim?key=s3cr3t"}, {"format", "chat"}}});
  auto saved = c->Post("/api/config", DumpJson(cfg), "application/json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  // Answers show the stored URL as its scheme and host followed by "/…", so neither the path nor
  // the query leaves the server.
  const std::string mask = base + "/\u2026";
  EXPECT_EQ(body(saved)["config"]["alerts"]["push"],
            Json::array({Json{{"url", mask}, {"format", "chat"}}}));
  EXPECT_EQ(saved->body.find("geheim"), std::string::npos);

  // The mask: the stored URL; a URL of its own: that one.
  for (const std::string& url : {mask, base + "/anders"}) {
    auto r = c->Post("/api/test/push", DumpJson(Json{{"url", url}, {"format", "json"}}), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, "{\"ok\":true}\n");
  }
  auto requests = testsupport::RecordLines(record);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Json::parse(requests[0])["path"], "/hook/geheim?key=s3cr3t");
  EXPECT_EQ(Json::parse(requests[1])["path"], "/anders");

  // Only the fifth refusal reaches the hook, which gets the 500. The earlier ones fail validation
  // first; a URL of the wrong type and an empty body have no fixed message.
  struct Refusal {
    std::string body;
    std::string err;
  } refusals[] = {
      {R"({"url":"ftp://127.0.0.1/x","format":"json"})",
       "ungültiges Push-Ziel: nur http- und https-Adressen sind erlaubt (nicht \"ftp\")"},
      {R"({"url":"file:///etc/passwd","format":"ntfy"})",
       "ungültiges Push-Ziel: nur http- und https-Adressen sind erlaubt (nicht \"file\")"},
      {DumpJson(Json{{"url", base + "/x"}, {"format", "xml"}}),
       "ungültiges Push-Ziel: unbekanntes Format \"xml\" (erwartet: json, chat oder ntfy)"},
      {R"({"url":"https://anders.example.org/…","format":"json"})",
       "ungültiges Push-Ziel: \"https://anders.example.org/…\" ist keine gespeicherte Adresse, "
       "bitte die vollständige Adresse eingeben"},
      {DumpJson(Json{{"url", base + "/x"}, {"format", "json"}}),
       "Test-Push an 127.0.0.1:" + std::to_string(hook.Port()) +
           " fehlgeschlagen: Antwort mit HTTP-Status 500"},
      {R"({"url":5})", ""},
      {"", ""},
  };
  for (const Refusal& ref : refusals) {
    auto r = c->Post("/api/test/push", ref.body, "application/json");
    ASSERT_TRUE(r) << ref.body;
    EXPECT_EQ(r->status, 400) << ref.body;
    if (!ref.err.empty()) {
      EXPECT_EQ(errorOf(r), ref.err) << ref.body;
    }
    EXPECT_FALSE(errorOf(r).empty()) << ref.body;
  }
  // The record holds the two accepted requests plus the one that got 500.
  EXPECT_EQ(testsupport::RecordLines(record).size(), 3u) << "only the last refusal reached the server";

  // The page's tests are not counted; both counters are there from the start.
  auto metrics = c->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_THAT(metrics->body, ::testing::HasSubstr("orvitane_pushes_sent_total 0\n"));
  EXPECT_THAT(metrics->body, ::testing::HasSubstr("orvitane_pushes_failed_total 0\n"));
  // A hand-filled Metrics shows the HELP and TYPE lines and the values FormatMetrics writes for
  // the two counters.
  app::Metrics m;
  m.Alerts.PushesSent = 4;
  m.Alerts.PushesFailed = 1;
  const std::string text{std::string_view(FormatMetrics(m))};
  EXPECT_THAT(text, ::testing::HasSubstr("# HELP orvitane_pushes_sent_total Gesendete Push-Nachrichten (je Ziel) "
                                         "seit dem Programmstart.\n"
                                         "# TYPE orvitane_pushes_sent_total counter\n"
                                         "orvitane_pushes_sent_total 4\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("# TYPE orvitane_pushes_failed_total counter\n"
                                         "orvitane_pushes_failed_total 1\n"));
}

}  // namespace
}  // namespace orvitane::server
