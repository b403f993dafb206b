// The listener and the connection handling of the HTTP server.
#include "server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "support/temp_dir.h"
#include "testutil_server.h"
#include "support/error_matchers.h"

namespace orvitane::server {
namespace {

using testsupport::IsOk;

using ::testing::Not;

using testing::ApiServer;
using testsupport::TempDir;

// For the listener tests, which never serve a request.
void unused(const Request&, Response&) {}

// Each listen string must bind a real port and be reported with an address of the expected form.
TEST(ListenTest, ReportsTheBoundAddress) {
  struct Case {
    std::string addr;
    std::vector<std::string> prefixes;  // any of them
  };
  // A name resolves to its IPv4 loopback address. An empty or wildcard host may be reported as
  // either the IPv6 or the IPv4 wildcard, and an empty port after the colon is accepted like 0.
  const std::vector<Case> cases = {
      {"127.0.0.1:0", {"127.0.0.1:"}},
      {"localhost:0", {"127.0.0.1:"}},
      {":0", {"[::]:", "0.0.0.0:"}},
      {"0.0.0.0:", {"[::]:", "0.0.0.0:"}},
      {"[::]:0", {"[::]:", "0.0.0.0:"}},
  };
  for (const Case& c : cases) {
    HttpServer http(unused);
    Result<std::string> bound = http.Listen(c.addr);
    ASSERT_THAT(bound, IsOk()) << c.addr << ": " << bound.error().message();
    bool matched = false;
    for (const std::string& p : c.prefixes) matched |= bound->rfind(p, 0) == 0;
    EXPECT_TRUE(matched) << c.addr << " -> " << *bound;
    // Port 0 asks the kernel for a free port, so the report must carry the port actually chosen.
    EXPECT_NE(bound->substr(bound->rfind(':') + 1), "0") << "the chosen port is shown";
  }
}

// Listening a second time on an address already bound fails in bind; the message holds the
// operation, the address and the system error text.
TEST(ListenTest, SaysWhyItCannotListen) {
  HttpServer first(unused);
  Result<std::string> bound = first.Listen("127.0.0.1:0");
  ASSERT_THAT(bound, IsOk());
  HttpServer second(unused);
  Result<std::string> again = second.Listen(*bound);
  ASSERT_THAT(again, Not(IsOk()));
  EXPECT_EQ(again.error().message(),
            "listen tcp " + *bound + ": bind: Address already in use");

  HttpServer third(unused);
  // A host without a port is refused with a message of its own.
  Result<std::string> malformed = third.Listen("127.0.0.1");
  ASSERT_THAT(malformed, Not(IsOk()));
  EXPECT_EQ(malformed.error().message(),
            "listen tcp: address 127.0.0.1: missing port in address");
}

TEST(HttpServerTest, CloseBeforeServeReturnsAtOnce) {
  HttpServer http(unused);
  ASSERT_THAT(http.Listen("127.0.0.1:0"), IsOk());
  http.Close();
  // Serve after Close returns success at once instead of waiting for connections.
  EXPECT_THAT(http.Serve(), IsOk());
}

// A TCP connection to 127.0.0.1:port whose reads give up after 30 s; -1 on failure.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Always the IPv4 loopback, to reach a server listening on 127.0.0.1.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HttpServerTest, CloseCutsIdleKeepAliveConnections) {
  TempDir dir;
  // A long idle time: only Close can end the connection within the test's patience.
  ApiServer s(dir, "", [](HttpServer::Options& o) { o.limits.idle = std::chrono::seconds(300); });
  int fd = connectTo(s.port());
  ASSERT_GE(fd, 0);
  const std::string req = "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[1024];
  // recv may hand over the answer in pieces, so reading goes on until the 404 body has arrived;
  // the connection then sits idle in keep-alive.
  while (got.find("404 page not found\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  s.Close();  // returns only when every connection has ended
  // recv returning 0 is the server's orderly close, which must come before the 30 s read wait runs
  // out.
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0) << "the server closed the connection";
  ::close(fd);
}

TEST(HttpServerTest, BodiesAreReadToTheEndSoTheConnectionCarriesOn) {
  TempDir dir;
  ApiServer s(dir);
  // An ignored body, a refused one and a JSON one, then a last request on the same connection.
  const std::string inner = "DELETE /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // All four requests go out in one write. The second is refused for its cross-site Origin, yet
  // its body, a whole DELETE request, must be skipped as body bytes. The chunk size 1c is 28, the
  // length of the JSON, which sets enabled to null.
  const std::string reply = testing::rawExchange(
      s.port(),
      "POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"
      "POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
      "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner +
      "POST /api/master/alerts HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1c\r\n{\"key\":\"pc1\",\"enabled\":null}\r\n0\r\n\r\n"
      "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(testing::countAnswers(reply), 4) << reply;
  EXPECT_NE(reply.find("403 Forbidden"), std::string::npos);
  EXPECT_NE(reply.find("enabled fehlt"), std::string::npos);
  EXPECT_NE(reply.find("404 page not found"), std::string::npos);
  // Logs still present show that the DELETE hidden in a body never ran.
  EXPECT_FALSE(s.app().State().Logs.empty()) << "the body was not taken for a request";
}

TEST(HttpServerTest, UnreadBodiesCloseTheConnection) {
  TempDir dir;
  ApiServer s(dir);
  // A body on GET is never read: what follows must not be served as a request.
  const std::string smuggled = "DELETE /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // One answer plus Connection: close shows that the server stopped instead of parsing the unread
  // body as a new request.
  const std::string reply = testing::rawExchange(
      s.port(), "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled);
  EXPECT_EQ(testing::countAnswers(reply), 1) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_FALSE(s.app().State().Logs.empty());
}

TEST(HttpServerTest, OversizedHeadersEndTheConnection) {
  TempDir dir;
  ApiServer s(dir);
  std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Lines of about 1 KB are added until the head passes 1 MiB plus 4 KB, so it outgrows the
  // server's header limit.
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  while (req.size() < (1 << 20) + 4096) req += line;
  req += "\r\n";
  const std::string reply = testing::rawExchange(s.port(), req);
  // Any outcome but a 200 passes, including no answer at all.
  EXPECT_EQ(reply.find("200 OK"), std::string::npos) << reply.substr(0, 200);
}

}  // namespace
}  // namespace orvitane::server
