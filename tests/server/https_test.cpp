// HTTPS and HTTP on one port of the real server, with a throwaway certificate trusted through
// SSL_CERT_FILE and the program's own TLS client: what the handler sees of each, many
// requests over one TLS connection, its end, and handshakes that fail, stall or are cut by
// Close.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_client.h"
#include "net/tls_server.h"
#include "net/tls_stream.h"
#include "raw_conn.h"
#include "server/http_server.h"
#include "support/env_guard.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "testutil_server.h"

namespace orvitane::server {
namespace {

using namespace std::chrono_literals;
using testing::HandlerServer;
using testing::RawConn;
using testsupport::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kHost = "Host: 127.0.0.1\r\n";

// Answers with what the handler saw of the request; "/echo" with the length of the body,
// "/big" with a long body.
void describe(const Request& req, Response& res) {
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  if (req.path == "/big") {
    res.body.assign(300 * 1024, 'b');
    return;
  }
  std::string body;
  if (req.path == "/echo") {
    char buf[4096];
    for (;;) {
      Result<size_t> n = req.body->Read(buf);
      if (!n.ok() || *n == 0) break;
      body.append(buf, *n);
    }
  }
  res.body = req.method + " " + req.path + (req.secure ? " secure " : " plain ") + req.peer +
             (body.empty() ? "" : " " + std::to_string(body.size()));
}

// An HTTPS connection through the program's own TLS client.
class TlsClient {
 public:
  explicit TlsClient(int port) {
    auto tcp = net::TcpStream::Connect("127.0.0.1", static_cast<uint16_t>(port), soon());
    if (!tcp.ok()) {
      err_ = tcp.error();
      return;
    }
    tcp_ = std::move(*tcp);
    auto tls = net::TlsStream::Handshake(*tcp_, "127.0.0.1", soon());
    if (!tls.ok()) {
      err_ = tls.error();
      return;
    }
    tls_ = std::move(*tls);
  }

  const Error& error() const { return err_; }

  Error Send(const std::string& bytes) { return tls_->Write(bytes, soon()); }

  // One whole answer (head and Content-Length bytes of body); nullopt when the stream ends
  // or fails before it is there.
  httpclient::Result ReadAnswer() {
    for (;;) {
      size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        httpclient::Result r = httpclient::parseResponse(buf_, false);
        size_t length = r ? std::stoul(r->get_header_value("Content-Length")) : 0;
        if (buf_.size() >= end + 4 + length) {
          buf_.erase(0, end + 4 + length);
          return r;
        }
      }
      char tmp[16384];
      Result<size_t> n = tls_->Read(tmp, sizeof tmp, soon());
      if (!n.ok()) {
        err_ = n.error();
        return std::nullopt;
      }
      buf_.append(tmp, *n);
    }
  }

 private:
  static MonoTime soon() { return MonoClock::now() + 20s; }

  Error err_;
  std::unique_ptr<net::TcpStream> tcp_;
  std::unique_ptr<net::TlsStream> tls_;  // after tcp_: goes first
  std::string buf_;
};

// Reads until the server ends the connection; false when the client's read wait ran out
// first. What came is appended to `got`.
bool endedByServer(RawConn& conn, std::string& got) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    return n == 0 || errno == ECONNRESET;
  }
}

class HttpsTest : public ::testing::Test {
 protected:
  HttpServer::Options options() {
    HttpServer::Options o;
    auto tls = net::TlsServerConfig::Load(certs_.serverCert, certs_.serverKey);
    EXPECT_THAT(tls, IsOk());
    if (tls.ok()) o.tls = *tls;
    return o;
  }

  testsupport::TempDir dir_;
  testsupport::TestCerts certs_ = testsupport::MakeTestCerts(dir_.path());
  // The test CA is the only root the client trusts.
  testsupport::EnvGuard env_{"SSL_CERT_FILE", certs_.caFile.c_str()};
  testsupport::EnvGuard noDir_{"SSL_CERT_DIR", dir_.path().c_str()};
};

TEST_F(HttpsTest, HttpsAndHttpShareThePort) {
  HandlerServer s(describe, options());

  TlsClient tls(s.port());
  ASSERT_THAT(tls.error(), IsOk());
  ASSERT_THAT(tls.Send("GET /a HTTP/1.1\r\n" + kHost + "\r\n"), IsOk());
  httpclient::Result secure = tls.ReadAnswer();
  ASSERT_TRUE(secure) << tls.error().message();
  EXPECT_EQ(secure->status, 200);
  EXPECT_EQ(secure->body, "GET /a secure 127.0.0.1");

  httpclient::Client plain("127.0.0.1", s.port());
  httpclient::Result r = plain.Get("/b");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /b plain 127.0.0.1");

  // The first byte alone, then the rest: the byte that told HTTP from HTTPS is not lost.
  RawConn split(s.port());
  ASSERT_TRUE(split.Send("G"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(split.Send("ET /c HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"));
  std::string answer = split.ReadAnswer();
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nGET /c plain 127.0.0.1")) << answer;
}

TEST_F(HttpsTest, OneTlsConnectionCarriesManyRequests) {
  HandlerServer s(describe, options());
  TlsClient tls(s.port());
  ASSERT_THAT(tls.error(), IsOk());

  const std::string body(100 * 1024, 'p');
  struct Step {
    std::string request;
    std::string body;  // of the answer; empty: the long one
  };
  const Step steps[] = {
      {"GET /1 HTTP/1.1\r\n" + kHost + "\r\n", "GET /1 secure 127.0.0.1"},
      {"POST /echo HTTP/1.1\r\n" + kHost + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body,
       "POST /echo secure 127.0.0.1 " + std::to_string(body.size())},
      {"GET /big HTTP/1.1\r\n" + kHost + "\r\n", ""},
      {"GET /last HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n",
       "GET /last secure 127.0.0.1"},
  };
  for (const Step& step : steps) {
    ASSERT_THAT(tls.Send(step.request), IsOk());
    httpclient::Result r = tls.ReadAnswer();
    ASSERT_TRUE(r) << step.request.substr(0, 20) << ": " << tls.error().message();
    if (step.body.empty()) {
      EXPECT_TRUE(r->body == std::string(300 * 1024, 'b'));
    } else {
      EXPECT_EQ(r->body, step.body);
    }
  }
  EXPECT_FALSE(tls.ReadAnswer()) << "the server ends the connection after the last answer";
  EXPECT_THAT(tls.error(), testsupport::ErrorIs(net::kErrConnectionClosed));
}

// The server's end of a TLS connection is close_notify, so that the client can tell it from
// a connection cut off midway.
TEST_F(HttpsTest, TheServerEndsATlsConnectionWithCloseNotify) {
  HandlerServer s(describe, options());
  RawConn conn(s.port());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  SSL_CTX_load_verify_locations(ctx.get(), certs_.caFile.c_str(), nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), conn.fd());
  ASSERT_EQ(SSL_connect(ssl.get()), 1);
  const std::string req = "GET /bye HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n";
  ASSERT_EQ(SSL_write(ssl.get(), req.data(), static_cast<int>(req.size())),
            static_cast<int>(req.size()));
  std::string got;
  char buf[4096];
  int n = 0;
  while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(SSL_get_error(ssl.get(), n), SSL_ERROR_ZERO_RETURN);
  EXPECT_THAT(got, HasSubstr("\r\n\r\nGET /bye secure 127.0.0.1"));
  ERR_clear_error();
}

TEST_F(HttpsTest, HandshakesThatGoNowhereEndOnlyTheirConnection) {
  std::atomic<int> handled{0};
  HttpServer::Options o = options();
  o.limits.handshakeTime = 300ms;
  HandlerServer s(
      [&](const Request& req, Response& res) {
        ++handled;
        describe(req, res);
      },
      std::move(o));

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"the handshake byte, then nothing", "\x16"},
      {"half a client hello, then nothing", std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8)},
      {"plain HTTP after the handshake byte", "\x16GET / HTTP/1.1\r\n" + kHost + "\r\n"},
      {"a handshake record of nonsense", std::string("\x16\x03\x01\x00\x05hallo", 10)},
      {"bytes of every value", [] {
         std::string all;
         for (int i = 0; i < 4; ++i) {
           for (int b = 0; b < 256; ++b) all += static_cast<char>((b * 7 + 0x16) & 0xff);
         }
         return all;
       }()},
  };
  std::vector<std::unique_ptr<RawConn>> conns;
  for (const Case& c : cases) {
    conns.push_back(std::make_unique<RawConn>(s.port()));
    ASSERT_TRUE(conns.back()->ok());
    ASSERT_TRUE(conns.back()->Send(c.bytes)) << c.what;
  }

  // Meanwhile others are served.
  TlsClient tls(s.port());
  ASSERT_THAT(tls.error(), IsOk());
  ASSERT_THAT(tls.Send("GET /ok HTTP/1.1\r\n" + kHost + "\r\n"), IsOk());
  httpclient::Result r = tls.ReadAnswer();
  ASSERT_TRUE(r) << tls.error().message();
  EXPECT_EQ(r->body, "GET /ok secure 127.0.0.1");

  for (size_t i = 0; i < conns.size(); ++i) {
    std::string got;
    EXPECT_TRUE(endedByServer(*conns[i], got)) << cases[i].what;
    EXPECT_THAT(got, Not(HasSubstr("HTTP/1.1"))) << cases[i].what;
  }
  EXPECT_EQ(handled, 1) << "no handler ran for the broken ones";
}

TEST_F(HttpsTest, CloseReturnsWhileAHandshakeWaits) {
  HttpServer::Options o = options();
  // Only Close can end the handshake within the test's patience.
  o.limits.idle = 300s;
  o.limits.handshakeTime = 300s;
  HandlerServer s(describe, std::move(o));
  RawConn conn(s.port());
  ASSERT_TRUE(conn.Send(std::string("\x16\x03\x01\x02\x00", 5)));
  std::this_thread::sleep_for(100ms);  // the connection is in its handshake by now
  s.http().Close();
  EXPECT_THAT(s.Wait(), IsOk());
  std::string got;
  EXPECT_TRUE(endedByServer(conn, got));
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace orvitane::server
