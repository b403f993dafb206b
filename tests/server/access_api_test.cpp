// Access from other computers over HTTP: every route for a loopback client, for a remote one
// before a password is set, without credentials, with a session and with the token; the
// login, its limit and its log lines; sessions ended by logout, by a changed or removed
// password and by a restart. "Remote" clients connect from 127.0.0.2 and 127.0.0.3, which
// the environment names as remote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
using ::testing::StartsWith;

// Also the password for every login here; at 17 characters it clears the 10-character minimum that
// the server enforces further down.
constexpr char kPassword[] = "schrank im keller";
// Both addresses are loopback, but env_ lists them in ORVITANE_TEST_REMOTE_PEERS, so the server
// treats clients bound to them as other computers.
constexpr char kRemote[] = "127.0.0.2";
constexpr char kOtherRemote[] = "127.0.0.3";

// Master mode with metrics on, so /metrics is served at all. The listen port comes from
// testing::freeUdpPort rather than a fixed number.
std::string masterWithMetrics() {
  return DumpJson(Json{{"mode", "master"},
                       {"metrics", true},
                       {"master", Json{{"listenPort", testing::freeUdpPort()}}}});
}

// The session id of a login answer's Set-Cookie; empty when there is none.
std::string sessionOf(const httpclient::Result& r) {
  // A failed request yields no response, and this returns empty as it does for a missing cookie.
  if (!r) return "";
  std::string cookie = r->get_header_value("Set-Cookie");
  std::string prefix = std::string(kSessionCookie) + "=";
  // rfind with position 0 is a starts-with test, so a Set-Cookie for any other cookie name gives
  // empty.
  if (cookie.rfind(prefix, 0) != 0) return "";
  // The value runs up to the first ';'. With "NAME=abc; Path=/" and a prefix of length p, this
  // takes p..p+3, giving "abc". Without a ';', npos minus p stays huge and substr takes the rest.
  return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
}

// A second cookie comes first, so the server must find the session cookie among several rather
// than only at the start of the header.
httpclient::Headers withSession(const std::string& id) {
  return {{"Cookie", "theme=dark; " + std::string(kSessionCookie) + "=" + id}};
}

httpclient::Headers withToken(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

std::string passwordBody(const std::string& password) {
  return DumpJson(Json{{"password", password}});
}

// One expected answer. An empty bodyStart accepts any body, because StartsWith("") always matches.
struct Answer {
  int status;
  std::string bodyStart;
};

// Each test gets a fresh directory and a freshly started server, so passwords, sessions, tokens
// and login limits never carry over between tests.
class AccessApiTest : public ::testing::Test {
 protected:
  // server_ is built from dir_ here. This works because members are constructed in declaration
  // order, and dir_ is declared before server_.
  AccessApiTest() : server_(std::make_unique<ApiServer>(dir_, masterWithMetrics())) {}

  ApiServer& s() { return *server_; }
  std::unique_ptr<httpclient::Client> local() { return s().client(); }
  // Without an argument the client connects from kRemote; kOtherRemote gives a second, independent
  // remote address.
  std::unique_ptr<httpclient::Client> remote(const char* from = kRemote) { return s().client(from); }

  // Sets the password from loopback, which is the only place it can first be set. A failing ASSERT
  // here returns only from this helper, and the calling test goes on.
  void setPassword() {
    auto r = local()->Post("/api/access", passwordBody(kPassword), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // Returns the new session id, or an empty string when the login fails or is refused.
  std::string login(const char* from = kRemote) {
    return sessionOf(remote(from)->Post("/api/login", passwordBody(kPassword), "application/json"));
  }

  // Each read-only route answered as `want` says, for the given headers.
  void expectReads(httpclient::Client& c, const httpclient::Headers& h,
                   const std::vector<std::pair<std::string, Answer>>& want) {
    // Every answer, refusals included, must carry X-Frame-Options: DENY. The path is streamed with
    // each failure so the failing route can be told apart.
    for (const auto& [path, answer] : want) {
      auto r = c.Get(path, h);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, answer.status) << path;
      EXPECT_THAT(r->body, StartsWith(answer.bodyStart)) << path;
      EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
    }
  }

  // Declared first, so the remote peer list is in the environment before server_ starts. Declared
  // last among destructions, so it is restored only after the server is gone.
  EnvGuard env_{"ORVITANE_TEST_REMOTE_PEERS", "127.0.0.2,127.0.0.3"};
  TempDir dir_;
  std::unique_ptr<ApiServer> server_;
};

// kOff answers remote API requests while no password is set. kRequired answers remote API requests
// that bring no valid credentials.
constexpr char kOff[] = "{\"error\":\"Zugriff von anderen Rechnern ist nicht freigegeben\"}\n";
constexpr char kRequired[] = "{\"error\":\"Anmeldung erforderlich\"}\n";

// Loopback clients need no credentials whether a password is set or not.
TEST_F(AccessApiTest, LoopbackIsServedAsBeforeWhateverIsSet) {
  for (bool password : {false, true}) {
    // The first pass runs without a password. The second sets one on the same server and repeats
    // the very same checks.
    if (password) setPassword();
    auto c = local();
    expectReads(*c, {},
                {{"/", {200, "<!doctype html>"}},
                 {"/app.js", {200, ""}},
                 {"/api/state", {200, "{\"config\":"}},
                 {"/metrics", {200, "# HELP"}}});
    // A change from loopback without an Origin header passes in both passes.
    auto del = c->Delete("/api/logs");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 200) << password;
  }
}

// Until a password exists, remote clients get 403 on every path, pages included.
TEST_F(AccessApiTest, RemoteGetsForbiddenEverywhereUntilAPasswordIsSet) {
  auto c = remote();
  // The page is refused with an HTML 403 page, not JSON, so a browser shows readable text.
  auto page = c->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_THAT(page->get_header_value("Content-Type"), StartsWith("text/html"));
  EXPECT_THAT(page->body, HasSubstr("Zugriff von anderen Rechnern"));
  // Static files and even unknown paths answer 403 rather than 404; the API routes and /metrics
  // answer with the JSON kOff.
  expectReads(*c, {},
              {{"/app.js", {403, ""}},
               {"/style.css", {403, ""}},
               {"/nope", {403, ""}},
               {"/api/state", {403, kOff}},
               {"/api/access", {403, kOff}},
               {"/metrics", {403, kOff}}});
  // Nothing changes from there, not even the password, and there is nothing to log in to.
  for (auto [path, body] : {std::pair{"/api/access", passwordBody("von fern gesetzt")},
                            std::pair{"/api/login", passwordBody("von fern gesetzt")},
                            std::pair{"/api/stop", std::string()}}) {
    // Setting the password, logging in and stopping are all refused with kOff, each with the same
    // body.
    auto r = c->Post(path, body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body, kOff) << path;
  }
  // The remote attempt to set a password left remote access off.
  EXPECT_FALSE(s().app().RemoteAccessEnabled());
}

// Once a password exists, every page path, unknown ones included, answers 401 with the HTML login
// page.
TEST_F(AccessApiTest, RemoteWithoutCredentialsGetsTheLoginPageOr401) {
  setPassword();
  auto c = remote();
  for (const char* path : {"/", "/index.html", "/app.js", "/nope"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << path;
    EXPECT_THAT(r->get_header_value("Content-Type"), StartsWith("text/html")) << path;
    EXPECT_THAT(r->body, HasSubstr("Anmelden")) << path;
  }
  // API routes and /metrics answer 401 with kRequired JSON instead of the login page.
  expectReads(*c, {},
              {{"/api/state", {401, kRequired}},
               {"/api/history", {401, kRequired}},
               {"/metrics", {401, kRequired}}});
  auto stop = c->Post("/api/stop", "", "application/json");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 401);
  // A change without credentials carries a Bearer challenge naming the realm.
  EXPECT_EQ(stop->get_header_value("WWW-Authenticate"), "Bearer realm=\"Orvitane\"");
  // A cookie nobody handed out is no session.
  auto forged = c->Get("/api/state", withSession(std::string(64, 'a')));
  // The forged id has the 64 characters of a real one but was never issued, so it is still
  // refused.
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 401);
}

TEST_F(AccessApiTest, ASessionIsServedAsLoopbackUntilLogout) {
  setPassword();
  // A wrong password gets 401 with a fixed body and sets no cookie.
  auto bad = remote()->Post("/api/login", passwordBody("falsch falsch"), "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);
  EXPECT_EQ(bad->body, "{\"error\":\"Anmeldung fehlgeschlagen\"}\n");
  EXPECT_EQ(bad->get_header_value("Set-Cookie"), "");

  auto ok = remote()->Post("/api/login", passwordBody(kPassword), "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"ok\":true}\n");
  const std::string id = sessionOf(ok);
  // A session id is 64 characters long.
  ASSERT_EQ(id.size(), 64u);
  // The session cookie is HttpOnly and SameSite=Strict, with Path=/ and no Max-Age, so it lasts
  // for the browser session only.
  EXPECT_EQ(ok->get_header_value("Set-Cookie"),
            std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict");

  // A new client proves the session rides only on the Cookie header, not on the connection.
  auto c = remote();
  const auto h = withSession(id);
  expectReads(*c, h,
              {{"/", {200, "<!doctype html>"}},
               {"/api/state", {200, "{\"config\":"}},
               {"/metrics", {200, "# HELP"}}});
  // tokenSet is false because no token was created; secure is false because the connection is
  // plain HTTP.
  auto info = c->Get("/api/access", h);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->body,
            "{\"remoteAccess\":true,\"tokenSet\":false,\"remote\":true,\"session\":true,"
            "\"secure\":false}\n");
  // Changes, with the page's own origin and without one; a foreign one stays refused.
  auto h2 = h;
  // Carrying the server's own origin, a change from a session passes.
  h2.emplace_back("Origin", s().origin());
  auto start = c->Post("/api/start", h2, "", "application/json");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 200);
  EXPECT_TRUE(s().app().State().Running);
  // A foreign Origin is refused even with a valid session, and Running staying true shows the stop
  // never happened.
  auto h3 = h;
  h3.emplace_back("Origin", "http://evil.example");
  auto foreign = c->Post("/api/stop", h3, "", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_TRUE(s().app().State().Running);

  // Logout expires the cookie with Max-Age=0, and the same id is refused right after.
  auto out = c->Post("/api/logout", h, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->get_header_value("Set-Cookie"),
            std::string(kSessionCookie) + "=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
  auto after = c->Get("/api/state", h);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);

  std::vector<std::string> logs;
  for (const auto& e : s().app().State().Logs) logs.push_back(e.Msg);
  // The failed login is logged with its address and "(Passwort)"; login and logout are logged with
  // the address too.
  EXPECT_THAT(logs, ::testing::Contains("Anmeldung von 127.0.0.2 fehlgeschlagen (Passwort)"));
  EXPECT_THAT(logs, ::testing::Contains("Anmeldung von 127.0.0.2"));
  EXPECT_THAT(logs, ::testing::Contains("Abmeldung von 127.0.0.2"));
  // The text of the wrong password must appear in no log line.
  for (const std::string& line : logs) EXPECT_THAT(line, ::testing::Not(HasSubstr("falsch")));
}

TEST_F(AccessApiTest, TheTokenReadsButNeverChanges) {
  setPassword();
  // Only loopback creates the token here. The answer's token field is 64 characters.
  auto none = local()->Post("/api/access/token", "", "application/json");
  ASSERT_TRUE(none);
  ASSERT_EQ(none->status, 200);
  const std::string token = Json::parse(none->body)["token"];
  ASSERT_EQ(token.size(), 64u);

  auto c = remote();
  // The token opens the read routes but not the page: "/" answers 401.
  expectReads(*c, withToken(token),
              {{"/metrics", {200, "# HELP"}},
               {"/api/state", {200, "{\"config\":"}},
               {"/api/availability", {200, "{\"revision\":"}},
               {"/", {401, ""}}});
  auto head = c->Head("/metrics", withToken(token));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // In any letter case of the scheme; not as a cookie, not for a change.
  auto lower = c->Get("/metrics", {{"Authorization", "bearer " + token}});
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, 200);
  // Every change answers 401 with a valid token, even creating a new token or removing access.
  for (auto [method, path] : {std::pair{"POST", "/api/stop"}, std::pair{"DELETE", "/api/logs"},
                              std::pair{"POST", "/api/access/token"},
                              std::pair{"DELETE", "/api/access"}}) {
    auto r = std::string(method) == "POST" ? c->Post(path, withToken(token), "", "application/json")
                                           : c->Delete(path, withToken(token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << method << " " << path;
  }
  // Neither refused change took effect: access is still on and the token still checks.
  EXPECT_TRUE(s().app().RemoteAccessEnabled());
  EXPECT_TRUE(s().app().CheckAccessToken(token));

  // A wrong token is a failed login of its address.
  auto wrong = c->Get("/metrics", withToken(std::string(64, '0')));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  // A wrong token is logged as a failed login with "(Token)" rather than "(Passwort)".
  EXPECT_EQ(s().app().State().Logs.back().Msg, "Anmeldung von 127.0.0.2 fehlgeschlagen (Token)");

  // A new token replaces the old one.
  auto next = local()->Post("/api/access/token", "", "application/json");
  ASSERT_TRUE(next);
  auto old = c->Get("/metrics", withToken(token));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 401);
}

// Failed logins are limited per address: five are answered, and the sixth within a minute is
// refused.
TEST_F(AccessApiTest, TheSixthFailureInAMinuteIsRefusedForThatAddressOnly) {
  setPassword();
  // Five distinct wrong passwords, each answered with 401.
  for (int i = 0; i < 5; ++i) {
    auto r = remote()->Post("/api/login", passwordBody("falsch " + std::to_string(i) + "xxxxx"),
                            "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << i;
  }
  const size_t logged = s().app().State().Logs.size();
  // The correct password is refused too, because the limit is checked before the password.
  auto sixth = remote()->Post("/api/login", passwordBody(kPassword), "application/json");
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->status, 429);
  EXPECT_EQ(sixth->body,
            "{\"error\":\"Zu viele Anmeldeversuche – bitte in einer Minute erneut versuchen\"}\n");
  // Retry-After tells the client to wait 60 seconds; no session cookie is set.
  EXPECT_EQ(sixth->get_header_value("Retry-After"), "60");
  EXPECT_EQ(sessionOf(sixth), "");
  // A token request from the blocked address gets 429 as well, not 401.
  auto token = remote()->Get("/metrics", withToken(std::string(64, '0')));
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 429) << "the token is held up too";
  EXPECT_EQ(s().app().State().Logs.size(), logged) << "a refused attempt is not logged";

  EXPECT_EQ(login(kOtherRemote).size(), 64u);
}

TEST_F(AccessApiTest, SessionsEndWithThePasswordAndTheProgram) {
  setPassword();
  const std::string a = login();
  const std::string b = login(kOtherRemote);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Yields the status of a state request with the session, or 0 when no answer came.
  auto state = [&](const std::string& id) {
    auto r = remote()->Get("/api/state", withSession(id));
    return r ? r->status : 0;
  };

  // Changed from a session: that one stays, the others end.
  auto change = remote()->Post("/api/access", withSession(a), passwordBody("ein neues passwort"),
                               "application/json");
  // The password was changed from session a: a stays valid, while b from the other address ends.
  ASSERT_TRUE(change);
  EXPECT_EQ(change->status, 200);
  EXPECT_EQ(state(a), 200);
  EXPECT_EQ(state(b), 401);
  // "kurz" has 4 characters, fewer than the 10 required, so the change is refused with 400.
  auto tooShort = remote()->Post("/api/access", withSession(a), passwordBody("kurz"),
                                 "application/json");
  ASSERT_TRUE(tooShort);
  EXPECT_EQ(tooShort->status, 400);
  EXPECT_EQ(tooShort->body, "{\"error\":\"Passwort muss mindestens 10 Zeichen lang sein\"}\n");

  // Changed at the machine: every session ends.
  auto again = local()->Post("/api/access", passwordBody(kPassword), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(state(a), 401);

  // A cookie from before a restart is worth nothing.
  const std::string c = login();
  ASSERT_EQ(state(c), 200);
  // The old server is destroyed before the new one starts on the same dir_. The new one gets no
  // config string and reads what the old one stored.
  server_.reset();
  server_ = std::make_unique<ApiServer>(dir_);
  // Sessions live only in the running server, so the id from before the restart is refused.
  EXPECT_EQ(state(c), 401);
  EXPECT_TRUE(s().app().RemoteAccessEnabled()) << "the password survives the restart";

  // Removed from a session: everyone, that session included, is out.
  const std::string d = login();
  // Removing the password from session d ends all sessions. The state request then answers 403,
  // because remote access is off again, rather than 401.
  auto removed = remote()->Delete("/api/access", withSession(d));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 200);
  EXPECT_EQ(state(d), 403);
  // The stored configuration no longer has an access key at all.
  EXPECT_FALSE(Json::parse(testing::readFile(s().configPath())).contains("access"));
}

// With a certificate given, a remote client on plain HTTP is sent to HTTPS before anything
// else; loopback stays on plain HTTP.
TEST(AccessApiHttps, PlainHttpFromRemoteIsRedirected) {
  // Only kRemote is listed as remote in this test.
  EnvGuard env("ORVITANE_TEST_REMOTE_PEERS", kRemote);
  TempDir dir;
  Server::Options options;
  // With httpsForRemote set, plain HTTP from a remote peer is redirected before anything else is
  // checked.
  options.httpsForRemote = true;
  ApiServer s(dir, masterWithMetrics(), {}, options);
  for (const char* target : {"/", "/api/state?x=1", "/metrics"}) {
    auto r = s.client(kRemote)->Get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 307) << target;
    EXPECT_EQ(r->get_header_value("Location"), "https://127.0.0.1:" + std::to_string(s.port()) + target);
  }
  // No password is set here, yet the login still gets 307: the redirect comes before any access
  // check.
  auto login = s.client(kRemote)->Post("/api/login", passwordBody(kPassword), "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 307) << "no password travels in the clear";
  auto local = s.client()->Get("/api/state");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
}

// A scrape as another computer's Prometheus makes it: curl with nothing but the token, the
// answer read by promtool.
TEST(AccessApiScrape, CurlWithTheTokenAndPromtool) {
  const char* curl = "/usr/bin/curl";
  const char* promtool = "/usr/bin/promtool";
  // X_OK asks whether each tool exists and may be executed; if either is missing, the test is
  // skipped rather than failed.
  if (::access(curl, X_OK) != 0 || ::access(promtool, X_OK) != 0) {
    GTEST_SKIP() << "curl or promtool is not installed (scripts/deps.sh)";
  }
  EnvGuard env("ORVITANE_TEST_REMOTE_PEERS", kRemote);
  TempDir dir;
  ApiServer s(dir, masterWithMetrics());
  // This only asserts that an answer arrived; its status is not checked here.
  ASSERT_TRUE(s.client()->Post("/api/access", passwordBody(kPassword), "application/json"));
  auto created = s.client()->Post("/api/access/token", "", "application/json");
  ASSERT_TRUE(created);
  const std::string token = Json::parse(created->body)["token"];

  const std::string url = "http://127.0.0.1:" + std::to_string(s.port()) + "/metrics";
  const std::string text = dir.File("metrics.txt");
  const std::string out = dir.File("out.txt");
  // Runs curl bound to kRemote with --interface. The body goes to text, and the status printed by
  // -w plus any error goes to out. The exit code of std::system is ignored, and only the text in
  // out is compared.
  auto scrape = [&](const std::string& header) {
    std::string cmd = std::string(curl) + " -sS -o " + text + " -w '%{http_code}' --interface " +
                      kRemote + " " + header + " " + url + " > " + out + " 2>&1";
    (void)std::system(cmd.c_str());
    return testing::readFile(out);
  };
  // No header and an unknown token both get 401; only the created token gets 200.
  EXPECT_EQ(scrape(""), "401");
  EXPECT_EQ(scrape("-H 'Authorization: Bearer " + std::string(64, 'f') + "'"), "401");
  ASSERT_EQ(scrape("-H 'Authorization: Bearer " + token + "'"), "200");
  EXPECT_THAT(testing::readFile(text), HasSubstr("orvitane_watch_running"));
  // promtool reads the scraped body from stdin and exits 0 only when it accepts the format; its
  // output is shown on failure.
  const std::string check = std::string(promtool) + " check metrics < " + text + " > " + out + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << testing::readFile(out);
}

TEST(AccessApiClock, ASessionUnusedForTwelveHoursEnds) {
  EnvGuard env("ORVITANE_TEST_REMOTE_PEERS", kRemote);
  TempDir dir;
  // The minutes of a test clock, shared with the server's now function through a shared_ptr the
  // lambda holds by value.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);  // minutes
  Server::Options options;
  // The server's time is a fixed 1000 hours past a default MonoTime plus the clock's minutes, so
  // the test alone decides how time moves.
  options.now = [clock] { return MonoTime{} + std::chrono::hours(1000) + std::chrono::minutes(clock->load()); };
  ApiServer s(dir, masterWithMetrics(), {}, options);
  ASSERT_TRUE(s.client()->Post("/api/access", passwordBody(kPassword), "application/json"));
  // The login happens at minute 0.
  const std::string id =
      sessionOf(s.client(kRemote)->Post("/api/login", passwordBody(kPassword), "application/json"));
  ASSERT_FALSE(id.empty());
  auto status = [&] {
    auto r = s.client(kRemote)->Get("/api/state", withSession(id));
    return r ? r->status : 0;
  };
  *clock = 11 * 60 + 59;
  // At 719 minutes, which is 11 h 59 min after login, the session is still valid, and this use
  // counts as its last use.
  EXPECT_EQ(status(), 200);
  *clock = 2 * 11 * 60 + 58;  // used 11 h 59 min ago
  // At 1438 minutes, 719 after the last use, the session is still valid; the last use moves to
  // 1438.
  EXPECT_EQ(status(), 200);
  *clock += 12 * 60;
  // At 2158 minutes, exactly 720 after the last use, the session has ended. So 12 hours unused is
  // enough.
  EXPECT_EQ(status(), 401);
}

}  // namespace
}  // namespace orvitane::server
