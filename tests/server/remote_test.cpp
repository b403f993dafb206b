// Who is remote: the peer address as the connection sees it, and the rule over it.
#include "server/internal/remote.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "support/env_guard.h"
#include "support/error_matchers.h"
#include "raw_conn.h"

namespace orvitane::server {
namespace {

using testsupport::EnvGuard;
using testsupport::IsOk;

TEST(RemoteTest, OnlyLoopbackIsLocal) {
  struct Case {
    std::string peer;
    bool remote;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"", false},  // no network under the request
      {"192.168.1.20", true},
      {"10.0.0.1", true},
      {"0.0.0.0", true},
      {"128.0.0.1", true},
      {"::ffff:192.168.1.20", true},
      {"fe80::1", true},
      {"::", true},
      {"localhost", true},  // not an address: never taken for loopback
      {"127.0.0.1 ", true},
  };
  RemotePolicy policy;
  for (const Case& c : cases) EXPECT_EQ(policy.IsRemote(c.peer), c.remote) << c.peer;
}

TEST(RemoteTest, TestsNameLoopbackAddressesThatCountAsRemote) {
  EnvGuard env;
  env.Set("ORVITANE_TEST_REMOTE_PEERS", "127.0.0.2,,127.0.0.3");
  RemotePolicy policy = RemotePolicy::FromEnvironment();
  EXPECT_TRUE(policy.IsRemote("127.0.0.2"));
  EXPECT_TRUE(policy.IsRemote("127.0.0.3"));
  EXPECT_FALSE(policy.IsRemote("127.0.0.1"));
  EXPECT_TRUE(policy.IsRemote("192.168.1.20"));

  env.Set("ORVITANE_TEST_REMOTE_PEERS", std::nullopt);
  EXPECT_FALSE(RemotePolicy::FromEnvironment().IsRemote("127.0.0.2"));
}

// The handler sees the client's address; a dual-stack listener shows an IPv4 client in its
// IPv4 form, so that one rule covers both.
TEST(RemoteTest, RequestsCarryThePeerAddress) {
  for (const std::string listen : {"127.0.0.1:0", "[::]:0"}) {
    HttpServer http([](const Request& req, Response& res) { res.body.assign(req.peer.data(), req.peer.size()); });
    Result<std::string> bound = http.Listen(listen);
    ASSERT_THAT(bound, IsOk()) << listen;
    const int port = std::stoi(bound->substr(bound->rfind(':') + 1));
    std::thread serving([&http] { (void)http.Serve(); });
    {
      testing::RawConn conn(port);
      ASSERT_TRUE(conn.ok()) << listen;
      ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      std::string answer = conn.ReadAnswer();
      EXPECT_TRUE(answer.ends_with("\r\n\r\n127.0.0.1")) << listen << ": " << answer;
    }
    http.Close();
    serving.join();
  }
}

}  // namespace
}  // namespace orvitane::server
