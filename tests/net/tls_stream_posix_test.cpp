// The TLS stream over OpenSSL against a TLS peer of our own on 127.0.0.1, with throwaway
// certificates trusted through SSL_CERT_FILE: data both ways, the checks of chain and name,
// the handshake's deadline and both ends of the stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/tcp_client.h"
#include "net/tls_stream.h"
#include "support/env_guard.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvitane::net {
namespace {

using namespace std::chrono_literals;
using testsupport::ErrorIs;
using testsupport::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One TLS connection served on 127.0.0.1 by a thread of its own, which the peer joins when
// it goes. The thread's outcome is read only after the join.
class TlsPeer {
 public:
  enum class Mode {
    kReverse,     // answers each line with the line reversed, until the client ends
    kSilent,      // takes the TCP connection and never answers
    kCloseFirst,  // ends the stream with close_notify right after the handshake
  };

  TlsPeer(Mode mode, const std::string& cert, const std::string& key) : mode_(mode) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), len), 0);
    EXPECT_EQ(::listen(listenFd_, 1), 0);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsPeer() {
    Join();
    ::close(listenFd_);
    SSL_CTX_free(ctx_);
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  uint16_t Port() const { return port_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // After Join: whether the client ended the stream with close_notify.
  bool SawCloseNotify() const { return closeNotify_; }

 private:
  void serve() {
    // Bounded, so that a client that never comes cannot hang the test.
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (mode_ == Mode::kSilent) {
      char c;
      while (::read(fd, &c, 1) > 0) {
      }
    } else {
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        if (mode_ == Mode::kCloseFirst) {
          SSL_shutdown(ssl);
        } else {
          reverseLines(ssl);
        }
      }
      SSL_free(ssl);
    }
    ERR_clear_error();
    ::close(fd);
  }

  void reverseLines(SSL* ssl) {
    std::string line;
    char buf[4096];
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        closeNotify_ = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        return;
      }
      for (int i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        std::reverse(line.begin(), line.end());
        line += '\n';
        if (SSL_write(ssl, line.data(), static_cast<int>(line.size())) <= 0) return;
        line.clear();
      }
    }
  }

  const Mode mode_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  bool closeNotify_ = false;  // written by the thread, read after the join
  std::thread thread_;
};

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { Trust(certs_.caFile); }

  // Makes `caFile` the only trusted root; set before a peer's thread starts.
  void Trust(const std::string& caFile) { env_.Set("SSL_CERT_FILE", caFile.c_str()); }

  static MonoTime Soon() { return MonoClock::now() + 20s; }

  // Reads until a line feed.
  static Result<std::string> readLine(TlsStream& tls) {
    std::string got;
    char buf[4096];
    while (got.find('\n') == std::string::npos) {
      auto n = tls.Read(buf, sizeof buf, Soon());
      if (!n.ok()) return n.error();
      got.append(buf, *n);
    }
    return got;
  }

  testsupport::TempDir dir_;
  testsupport::TestCerts certs_ = testsupport::MakeTestCerts(dir_.path());
  testsupport::EnvGuard env_{"SSL_CERT_DIR", dir_.path().c_str()};  // no hashed certificates
};

TEST_F(TlsStreamTest, VerifiedStreamCarriesDataBothWays) {
  // By name and by address; the long line spans many records and partial writes.
  const std::string longLine = std::string(300 * 1024, 'a') + "z";
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    TlsPeer peer(TlsPeer::Mode::kReverse, certs_.serverCert, certs_.serverKey);
    {
      auto tcp = TcpStream::Connect(host, peer.Port(), Soon());
      ASSERT_THAT(tcp, IsOk()) << tcp.error().message();
      auto tls = TlsStream::Handshake(**tcp, host, Soon());
      ASSERT_THAT(tls, IsOk()) << tls.error().message();
      ASSERT_THAT((*tls)->Write("orvitane\n", Soon()), IsOk());
      auto reply = readLine(**tls);
      ASSERT_THAT(reply, IsOk()) << reply.error().message();
      EXPECT_EQ(*reply, "enativro\n");
      ASSERT_THAT((*tls)->Write(longLine + "\n", Soon()), IsOk());
      auto back = readLine(**tls);
      ASSERT_THAT(back, IsOk()) << back.error().message();
      std::string want(longLine.rbegin(), longLine.rend());
      EXPECT_EQ(back->size(), want.size() + 1);
      EXPECT_TRUE(*back == want + "\n");
    }
    peer.Join();
    EXPECT_TRUE(peer.SawCloseNotify()) << "the stream ends with close_notify when it goes";
  }
}

TEST_F(TlsStreamTest, ShutdownSendsCloseNotify) {
  TlsPeer peer(TlsPeer::Mode::kReverse, certs_.serverCert, certs_.serverKey);
  auto tcp = TcpStream::Connect("127.0.0.1", peer.Port(), Soon());
  ASSERT_THAT(tcp, IsOk()) << tcp.error().message();
  auto tls = TlsStream::Handshake(**tcp, "127.0.0.1", Soon());
  ASSERT_THAT(tls, IsOk()) << tls.error().message();
  (*tls)->Shutdown();
  (*tls)->Shutdown();  // a second call does nothing
  peer.Join();  // the peer ends when close_notify arrives, the TCP connection still stands
  EXPECT_TRUE(peer.SawCloseNotify());
  EXPECT_THAT((*tls)->Write("zu spät\n", Soon()), Not(IsOk()));
}

TEST_F(TlsStreamTest, CertificatesThatDoNotVerifyStopTheHandshake) {
  struct Case {
    const char* name;
    const char* host;
    bool otherRoot;  // trust only an unrelated CA
    bool wrongName;  // the peer presents a certificate for another name
    const char* reason;
  };
  const Case cases[] = {
      {"untrusted chain", "localhost", true, false, "certificate verify failed"},
      {"name mismatch", "localhost", false, true, "(hostname mismatch)"},
      {"address mismatch", "127.0.0.1", false, true, "(IP address mismatch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trust(c.otherRoot ? certs_.otherCaFile : certs_.caFile);
    TlsPeer peer(TlsPeer::Mode::kReverse, c.wrongName ? certs_.wrongNameCert : certs_.serverCert,
                 c.wrongName ? certs_.wrongNameKey : certs_.serverKey);
    auto tcp = TcpStream::Connect(c.host, peer.Port(), Soon());
    ASSERT_THAT(tcp, IsOk()) << tcp.error().message();
    auto tls = TlsStream::Handshake(**tcp, c.host, Soon());
    ASSERT_THAT(tls, Not(IsOk()));
    EXPECT_THAT(tls.error().message(), StartsWith("TLS: "));
    EXPECT_THAT(tls.error().message(), HasSubstr(c.reason));
  }
}

TEST_F(TlsStreamTest, SilentPeerRunsIntoTheDeadline) {
  TlsPeer peer(TlsPeer::Mode::kSilent, certs_.serverCert, certs_.serverKey);
  auto tcp = TcpStream::Connect("127.0.0.1", peer.Port(), Soon());
  ASSERT_THAT(tcp, IsOk()) << tcp.error().message();
  auto tls = TlsStream::Handshake(**tcp, "127.0.0.1", MonoClock::now() + 200ms);
  EXPECT_THAT(tls, ErrorIs(kErrTimeout));
}

TEST_F(TlsStreamTest, PeerEndingTheStreamIsConnectionClosed) {
  TlsPeer peer(TlsPeer::Mode::kCloseFirst, certs_.serverCert, certs_.serverKey);
  auto tcp = TcpStream::Connect("127.0.0.1", peer.Port(), Soon());
  ASSERT_THAT(tcp, IsOk()) << tcp.error().message();
  auto tls = TlsStream::Handshake(**tcp, "127.0.0.1", Soon());
  ASSERT_THAT(tls, IsOk()) << tls.error().message();
  char buf[16];
  EXPECT_THAT((*tls)->Read(buf, sizeof buf, Soon()), ErrorIs(kErrConnectionClosed));
}

}  // namespace
}  // namespace orvitane::net
