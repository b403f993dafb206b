// Requests from other sites: foreign origins and foreign host names are refused, the page's
// own requests and command-line clients pass.
#include <gtest/gtest.h>

#include "common/json.h"
#include "net/udp_socket.h"
#include "support/temp_dir.h"
#include "testutil_server.h"

namespace orvitane::server {
namespace {

using testing::ApiServer;
using testsupport::TempDir;

// autoStart makes the watch run from the start, so a refused stop shows as Running staying true.
std::string startedMaster() {
  return DumpJson(Json{{"mode", "master"},
                       {"autoStart", true},
                       {"master", Json{{"listenPort", testing::freeUdpPort()}}}});
}

TEST(GuardTest, ForeignOriginCannotChangeAnything) {
  TempDir dir;
  ApiServer s(dir, startedMaster());
  ASSERT_TRUE(s.app().State().Running);
  auto c = s.client();
  // A foreign origin; this is the only header added to each request.
  httpclient::Headers evil = {{"Origin", "http://evil.example"}};

  // One change of each kind: a JSON POST, a DELETE, a text/plain POST, a multipart upload, and a
  // PUT to an unknown path.
  auto stop = c->Post("/api/stop", evil, "", "application/json");
  auto logs = c->Delete("/api/logs", evil);
  auto cfg = c->Post("/api/config", evil, R"({"mode":"slave"})", "text/plain");
  auto up = c->Post("/api/audio", evil, httpclient::FormItems{{"file", "RIFF", "a.wav", ""}});
  auto other = c->Put("/nope", evil, "x", "text/plain");
  // All five get the same 403, even the PUT to /nope, which would otherwise be 404. So the origin
  // check runs before routing.
  for (const auto* r : {&stop, &logs, &cfg, &up, &other}) {
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->status, 403);
    EXPECT_EQ((*r)->body, "{\"error\":\"Anfrage von fremder Herkunft abgelehnt\"}\n");
    EXPECT_EQ((*r)->get_header_value("X-Frame-Options"), "DENY");
  }
  // Nothing changed: the watch still runs, the logs were not cleared, and the mode is still
  // master.
  app::State state = s.app().State();
  EXPECT_TRUE(state.Running);
  EXPECT_FALSE(state.Logs.empty());
  EXPECT_EQ(state.Config.Mode, "master");

  // Reading is harmless (the browser keeps the answer from the foreign page).
  auto read = c->Get("/api/state", evil);
  ASSERT_TRUE(read);
  // A GET with the foreign Origin is served normally.
  EXPECT_EQ(read->status, 200);
}

TEST(GuardTest, ThePagesOwnRequestsAndPlainClientsPass) {
  TempDir dir;
  ApiServer s(dir, startedMaster());
  auto c = s.client();
  // An Origin equal to the server's own passes, and the stop takes effect.
  auto own = c->Post("/api/stop", {{"Origin", s.origin()}}, "", "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  EXPECT_FALSE(s.app().State().Running);
  // A request without any Origin header, as command-line clients send it, passes too.
  auto plain = c->Delete("/api/logs");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

TEST(GuardTest, ForeignHostNamesAreRefused) {
  TempDir dir;
  ApiServer s(dir);
  auto c = s.client();
  const std::string port = std::to_string(s.port());
  // Three foreign hosts: with port, without port, and a name that merely begins with 127.0.0.1.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "evil.example", "127.0.0.1.evil:" + port}) {
    for (const char* path : {"/", "/api/state"}) {
      auto r = c->Get(path, {{"Host", host}});
      ASSERT_TRUE(r) << host;
      EXPECT_EQ(r->status, 403) << host << path;
      EXPECT_EQ(r->body, "{\"error\":\"Unzulässiger Host\"}\n");
      // The Host refusal also carries no-store, like every other answer.
      EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    }
  }
  // Host and Origin agree with each other but name a foreign host. The error is the Host message,
  // so the Host check comes before the Origin check.
  auto rebound = c->Post("/api/stop", {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}},
                         "", "application/json");
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(Json::parse(rebound->body)["error"], "Unzulässiger Host");

  for (const std::string& host : {"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port}) {
    auto r = c->Get("/api/state", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 200) << host;
  }
}

// A target in absolute form ("GET http://host:port/path") is served as its path; its
// authority, not the Host field, names the server and is checked.
TEST(GuardTest, AnAbsoluteTargetIsCheckedByItsAuthority) {
  TempDir dir;
  ApiServer s(dir, startedMaster());
  const std::string own = "127.0.0.1:" + std::to_string(s.port());
  // One raw request, and the status line expected in answer to it.
  struct Case {
    std::string what;
    std::string request;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"own authority", "GET http://" + own + "/api/state HTTP/1.1\r\nHost: " + own + "\r\n",
       "HTTP/1.1 200 OK"},
      {"own authority, foreign Host field",
       "GET http://" + own + "/api/state HTTP/1.1\r\nHost: evil.example\r\n", "HTTP/1.1 200 OK"},
      {"foreign authority, own Host field",
       "GET http://evil.example/api/state HTTP/1.1\r\nHost: " + own + "\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"foreign authority, origin of the same name",
       "POST http://evil.example:80/api/stop HTTP/1.1\r\nHost: " + own +
           "\r\nOrigin: http://evil.example:80\r\n",
       "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // rawExchange sends the text as is. Connection: close makes the server end the reply so the
    // whole answer can be read.
    std::string reply = testing::rawExchange(s.port(), c.request + "Connection: close\r\n\r\n");
    // Only the status line is compared; the first 400 bytes are shown on failure.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << reply.substr(0, 400);
    if (c.status == "HTTP/1.1 200 OK") {
      // A served request must return the state report of the running watch.
      EXPECT_NE(reply.find("\"running\":true"), std::string::npos) << "the state report";
    } else {
      EXPECT_NE(reply.find("{\"error\":\"Unzulässiger Host\"}"), std::string::npos);
    }
  }
  // The POST /api/stop with a foreign authority was refused, so the watch is still running.
  EXPECT_TRUE(s.app().State().Running);
}

}  // namespace
}  // namespace orvitane::server
