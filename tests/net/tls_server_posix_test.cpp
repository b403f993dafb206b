// The TLS server engine over OpenSSL: the files it refuses and why, and sessions against an
// OpenSSL client in memory (no socket): the handshake, data both ways, both ends of the
// stream, and what it does not allow (old versions, resumption, renegotiation, garbage).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/tls_server.h"
#include "support/error_matchers.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvitane::net {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Matches a Result that holds value. When it holds an error, the matcher prints the error message,
// so a failed handshake shows its reason.
MATCHER_P(Holds, value, "holds " + ::testing::PrintToString(value)) {
  if (!arg.ok()) *result_listener << "error: " << arg.error().message();
  return arg.ok() && *arg == value;
}

// An OpenSSL client between two memory BIOs, verifying the server against the test CA.
class MemoryClient {
 public:
  // A version of 0 leaves OpenSSL's default. Callers pass a minimum only to offer versions older
  // than TLS 1.2.
  MemoryClient(const std::string& caFile, int maxVersion = 0, int minVersion = 0) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // The client trusts only certificates that chain to caFile, and with SSL_VERIFY_PEER a server
    // chain that does not verify aborts its handshake.
    SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (minVersion != 0) {
      // Old versions are only offered at the lowest security level.
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_min_proto_version(ctx_, minVersion);
    }
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // With this setting, an empty input BIO reads as "retry" rather than end of stream, so
    // SSL_read and SSL_do_handshake wait for more bytes instead of failing.
    BIO_set_mem_eof_return(in_, -1);
    // SSL_set_bio hands both BIOs to ssl_, so SSL_free in the destructor releases them too.
    SSL_set_bio(ssl_, in_, out_);
    // Checks the server certificate against the name localhost and also sends localhost as the SNI
    // name.
    SSL_set1_host(ssl_, "localhost");
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set_connect_state(ssl_);
  }
  ~MemoryClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    // Empties the thread's OpenSSL error queue so that errors queued by this client do not reach
    // later OpenSSL calls on the same thread.
    ERR_clear_error();
  }
  MemoryClient(const MemoryClient&) = delete;
  MemoryClient& operator=(const MemoryClient&) = delete;

  SSL* ssl() { return ssl_; }

  // Moves what each side has for the other, with one step of each handshake in between,
  // until nothing moves any more. The server's last handshake outcome.
  Result<bool> Exchange(TlsServerSession& server) {
    Result<bool> serverDone = false;
    for (int round = 0; round < 20; ++round) {
      // In each round, the client advances its handshake, its bytes go to the server, the server
      // takes one handshake step, and the server's output is written back for the client.
      SSL_do_handshake(ssl_);
      // Client-side errors are discarded; the test reads only the server's handshake result.
      ERR_clear_error();
      std::string toServer = take(out_);
      server.Feed(toServer);
      serverDone = server.Handshake();
      std::string toClient = drain(server);
      BIO_write(in_, toClient.data(), static_cast<int>(toClient.size()));
      // Stops once a round moves nothing either way; the 20-round limit bounds an exchange that
      // keeps producing bytes.
      if (toServer.empty() && toClient.empty()) break;
    }
    // One last client step consumes the server's final flight, so after a full handshake the
    // client's SSL_is_init_finished is true.
    SSL_do_handshake(ssl_);
    ERR_clear_error();
    return serverDone;
  }

  // Sends plaintext to the server.
  void Send(TlsServerSession& server, std::string_view plain) {
    ASSERT_EQ(SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())),
              static_cast<int>(plain.size()));
    // SSL_write has put complete records into out_, and they are handed to the server in one Feed.
    server.Feed(take(out_));
  }

  // Hands the server what the client has sent without data (close_notify, handshake
  // messages).
  void Flush(TlsServerSession& server) { server.Feed(take(out_)); }

  // Reads what the server sent (after feeding its outgoing bytes in).
  std::string Receive(TlsServerSession& server) {
    // The server's pending records are written into the client's input first, so SSL_read can
    // decrypt them.
    std::string records = drain(server);
    BIO_write(in_, records.data(), static_cast<int>(records.size()));
    std::string got;
    char buf[16384];
    // Stops at the first read that yields no data, whether more bytes are needed or a close_notify
    // arrived.
    for (;;) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ERR_clear_error();
    return got;
  }

  // Pulls the server's outgoing bytes through a 4096-byte buffer until TakeOutgoing returns 0.
  static std::string drain(TlsServerSession& server) {
    std::string out;
    char buf[4096];
    while (size_t n = server.TakeOutgoing(buf)) out.append(buf, n);
    return out;
  }

 private:
  // Empties a memory BIO; once it is empty, BIO_read returns 0 or -1, which ends the loop.
  static std::string take(BIO* bio) {
    std::string out;
    char buf[4096];
    for (;;) {
      int n = BIO_read(bio, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// Reads everything the session can decrypt now.
std::string readAll(TlsServerSession& server) {
  std::string got;
  char buf[5000];
  for (;;) {
    Result<size_t> n = server.Read(buf);
    // An error ends reading just as 0 does, so a close or failure stops quietly. Tests that care
    // about it call Read themselves.
    if (!n.ok() || *n == 0) return got;
    got.append(buf, *n);
  }
}

// Each test gets its own temporary directory with freshly made test certificates, plus the PEM
// text of the server certificate, key and CA read back from it.
class TlsServerTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_.path() + "/" + name;
    testsupport::writeFile(path, content);
    return path;
  }

  // On failure this records a test failure and returns nullptr, so callers ASSERT_NE before using
  // the result.
  std::shared_ptr<const TlsServerConfig> load(const std::string& cert, const std::string& key) {
    auto config = TlsServerConfig::Load(cert, key);
    EXPECT_THAT(config, IsOk());
    return config.ok() ? *config : nullptr;
  }

  // On failure this records a test failure and returns nullptr, like load.
  std::unique_ptr<TlsServerSession> start(const TlsServerConfig& config) {
    auto session = TlsServerSession::Start(config);
    EXPECT_THAT(session, IsOk());
    return session.ok() ? std::move(*session) : nullptr;
  }

  // The server's key, written again with a password.
  std::string encryptedKey() {
    // Reads the plain PEM key back and writes it again as PKCS#8, encrypted with AES-256-CBC under
    // a fixed password, giving a key that Load must refuse as password protected.
    BIO* in = BIO_new_mem_buf(keyPem_.data(), static_cast<int>(keyPem_.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    BIO* out = BIO_new(BIO_s_mem());
    char password[] = "geheim";
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password);
    EVP_PKEY_free(key);
    char* data = nullptr;
    // BIO_get_mem_data only points into the BIO's buffer, so the text is copied before BIO_free
    // releases it.
    long n = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(out);
    return pem;
  }

  testsupport::TempDir dir_;
  // Member order matters here: dir_ must exist before certs_ uses its path, and the PEM strings
  // can only be read after certs_ has written the files.
  testsupport::TestCerts certs_ = testsupport::MakeTestCerts(dir_.path());
  const std::string certPem_ = testsupport::readFile(certs_.serverCert);
  const std::string keyPem_ = testsupport::readFile(certs_.serverKey);
  const std::string caPem_ = testsupport::readFile(certs_.caFile);
};

// Each message names whether the certificate or the key failed and says why. The reason is one of:
// the file could not be opened, it holds no PEM of the right kind, the key belongs to another
// certificate, or the key needs a password.
TEST_F(TlsServerTest, FilesThatCannotServeAreRefusedWithTheReason) {
  const std::string text = file("text.pem", "kein PEM\n");
  const std::string damaged = file(
      "damaged.pem", "-----BEGIN CERTIFICATE-----\nnicht base64!\n-----END CERTIFICATE-----\n");
  const std::string encrypted = file("encrypted.key", encryptedKey());
  const std::string missing = dir_.path() + "/fehlt.pem";
  struct Case {
    const char* what;
    std::string cert, key;
    std::string message;
  };
  const Case cases[] = {
      {"key missing", certs_.serverCert, missing,
       "TLS-Schlüssel kann nicht gelesen werden: open " + missing +
           ": No such file or directory"},
      {"certificate is a folder", dir_.path(), certs_.serverKey,
       "TLS-Zertifikat kann nicht gelesen werden: open " + dir_.path() + ": keine reguläre Datei"},
      {"certificate is no PEM", text, certs_.serverKey,
       "TLS-Zertifikat \"" + text + "\" enthält kein gültiges Zertifikat im PEM-Format"},
      {"certificate is damaged", damaged, certs_.serverKey,
       "TLS-Zertifikat \"" + damaged + "\" enthält kein gültiges Zertifikat im PEM-Format"},
      {"certificate file holds the key", certs_.serverKey, certs_.serverKey,
       "TLS-Zertifikat \"" + certs_.serverKey +
           "\" enthält kein gültiges Zertifikat im PEM-Format"},
      {"key is no PEM", certs_.serverCert, text,
       "TLS-Schlüssel \"" + text +
           "\" enthält keinen gültigen privaten Schlüssel im PEM-Format"},
      {"key file holds the certificate", certs_.serverCert, certs_.serverCert,
       "TLS-Schlüssel \"" + certs_.serverCert +
           "\" enthält keinen gültigen privaten Schlüssel im PEM-Format"},
      {"key of another certificate", certs_.serverCert, certs_.wrongNameKey,
       "TLS-Schlüssel \"" + certs_.wrongNameKey + "\" gehört nicht zum Zertifikat \"" +
           certs_.serverCert + "\""},
      {"key with a password", certs_.serverCert, encrypted,
       "TLS-Schlüssel \"" + encrypted +
           "\" ist mit einem Kennwort geschützt; nötig ist ein Schlüssel ohne Kennwort"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(TlsServerConfig::Load(c.cert, c.key), HasMessage(c.message)) << c.what;
  }
}

// chainLength counts the certificates the client receives: the server certificate alone, or with
// the CA appended in the same file.
TEST_F(TlsServerTest, AcceptedFileLayoutsServeTheirWholeChain) {
  struct Case {
    const char* what;
    std::string cert, key;
    int chainLength;  // certificates the client receives
  };
  // The key comes before the certificate in this file, yet it loads as both, so Load does not take
  // the file's first block for the certificate.
  const std::string both = file("both.pem", keyPem_ + certPem_);
  const Case cases[] = {
      {"server certificate alone", certs_.serverCert, certs_.serverKey, 1},
      {"with its CA", file("chain.pem", certPem_ + caPem_), certs_.serverKey, 2},
      {"key and certificate in one file", both, both, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = load(c.cert, c.key);
    ASSERT_NE(config, nullptr);
    auto server = start(*config);
    MemoryClient client(certs_.caFile);
    // Holds(true) means the server's handshake finished; the next lines check that the client's
    // own handshake finished and its verification passed.
    EXPECT_THAT(client.Exchange(*server), Holds(true));
    ASSERT_EQ(SSL_is_init_finished(client.ssl()), 1);
    EXPECT_EQ(SSL_get_verify_result(client.ssl()), X509_V_OK);
    EXPECT_EQ(sk_X509_num(SSL_get_peer_cert_chain(client.ssl())), c.chainLength);
  }
}

TEST_F(TlsServerTest, DataGoesBothWaysUntilEitherEnds) {
  auto config = load(certs_.serverCert, certs_.serverKey);
  ASSERT_NE(config, nullptr);
  // Each way of ending runs on a fresh session that shares the same config.
  for (bool clientEnds : {true, false}) {
    SCOPED_TRACE(clientEnds ? "the client ends" : "the server ends");
    auto server = start(*config);
    MemoryClient client(certs_.caFile);
    ASSERT_THAT(client.Exchange(*server), Holds(true));

    client.Send(*server, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readAll(*server), "GET / HTTP/1.1\r\n\r\n");
    // Many records, more than one read's worth.
    const std::string big(200 * 1024, 'x');
    ASSERT_THAT(server->Write(big), IsOk());
    // Outgoing counts encrypted bytes, which exceed the plaintext because of record overhead, and
    // all of them stay pending until the client drains them.
    EXPECT_GT(server->Outgoing(), big.size());
    // EXPECT_TRUE on == keeps a mismatch from printing 200 KiB of text.
    EXPECT_TRUE(client.Receive(*server) == big);
    EXPECT_EQ(server->Outgoing(), 0u);

    char buf[16];
    if (clientEnds) {
      // SSL_shutdown returns 0 because the client has sent its close_notify but has not yet
      // received one from the server.
      ASSERT_EQ(SSL_shutdown(client.ssl()), 0);
      client.Flush(*server);
      EXPECT_THAT(server->Read(buf), ErrorIs(kErrClosedByClient));
      // A second Read reports the same close again, so the closed state persists.
      EXPECT_THAT(server->Read(buf), ErrorIs(kErrClosedByClient));
    } else {
      server->Shutdown();
      server->Shutdown();  // once is enough
      client.Receive(*server);
      // The client has received the server's close_notify.
      EXPECT_EQ(SSL_get_shutdown(client.ssl()) & SSL_RECEIVED_SHUTDOWN, SSL_RECEIVED_SHUTDOWN);
      EXPECT_EQ(server->Outgoing(), 0u) << "nothing after close_notify";
    }
  }
}

TEST_F(TlsServerTest, NothingIsWrittenBeforeTheHandshakeEnds) {
  auto config = load(certs_.serverCert, certs_.serverKey);
  ASSERT_NE(config, nullptr);
  auto server = start(*config);
  char buf[16];
  EXPECT_THAT(server->Read(buf), Holds(size_t{0})) << "more bytes are needed";
  server->Shutdown();  // no session yet: nothing to close
  // No handshake has run, so neither Read nor Shutdown has queued any bytes for the client.
  EXPECT_EQ(server->Outgoing(), 0u);
}

TEST_F(TlsServerTest, BytesThatAreNoTlsClientFailTheHandshake) {
  auto config = load(certs_.serverCert, certs_.serverKey);
  ASSERT_NE(config, nullptr);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case is fed in a single call, and the handshake must fail on these bytes alone, with no
  // further input.
  const Case cases[] = {
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
      {"HTTP after the handshake byte", "\x16GET / HTTP/1.1\r\n\r\n"},
      {"a handshake record of nonsense", std::string("\x16\x03\x01\x00\x05hallo", 10)},
      {"a record too long for TLS", std::string("\x16\x03\x01\xff\xff", 5) + std::string(100, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start(*config);
    server->Feed(c.bytes);
    Result<bool> done = server->Handshake();
    ASSERT_THAT(done, Not(IsOk()));
    // Handshake failures carry a "TLS: " prefix in their message.
    EXPECT_THAT(done.error().message(), StartsWith("TLS: "));
    // The failure is final.
    EXPECT_THAT(server->Handshake(), Not(IsOk()));
    // After a failed handshake, Read and Write fail as well, even though no application data was
    // ever exchanged.
    char buf[16];
    EXPECT_THAT(server->Read(buf), Not(IsOk()));
    EXPECT_THAT(server->Write("x"), Not(IsOk()));
  }
}

TEST_F(TlsServerTest, VersionsBeforeTls12AreRefused) {
  auto config = load(certs_.serverCert, certs_.serverKey);
  ASSERT_NE(config, nullptr);
  auto server = start(*config);
  // The client offers only TLS 1.0 and 1.1. The expected error is the server's handshake result as
  // returned by Exchange.
  MemoryClient client(certs_.caFile, TLS1_1_VERSION, TLS1_VERSION);
  Result<bool> done = client.Exchange(*server);
  ASSERT_THAT(done, Not(IsOk()));
  EXPECT_THAT(done.error().message(), HasSubstr("unsupported protocol"));
}

TEST_F(TlsServerTest, SessionsCannotBeResumed) {
  auto config = load(certs_.serverCert, certs_.serverKey);
  ASSERT_NE(config, nullptr);
  // Both versions are tried because TLS 1.2 resumes by session ID while TLS 1.3 resumes by
  // tickets.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    auto server = start(*config);
    MemoryClient client(certs_.caFile, version);
    ASSERT_THAT(client.Exchange(*server), Holds(true));
    // With only a maximum given, the client offers up to that version, so this confirms that the
    // version under test was negotiated.
    EXPECT_EQ(SSL_version(client.ssl()), version);
    // TLS 1.3 tickets would come after the handshake, with the first data.
    ASSERT_THAT(server->Write("hallo"), IsOk());
    EXPECT_EQ(client.Receive(*server), "hallo");
    SSL_SESSION* session = SSL_get1_session(client.ssl());
    ASSERT_NE(session, nullptr);
    // A session the client cannot resume means the server handed out neither a usable session ID
    // nor a ticket.
    EXPECT_EQ(SSL_SESSION_is_resumable(session), 0);
    SSL_SESSION_free(session);
  }
}

TEST_F(TlsServerTest, RenegotiationIsRefused) {
  auto config = load(certs_.serverCert, certs_.serverKey);
  ASSERT_NE(config, nullptr);
  auto server = start(*config);
  MemoryClient client(certs_.caFile, TLS1_2_VERSION);
  ASSERT_THAT(client.Exchange(*server), Holds(true));
  // SSL_renegotiate only schedules the renegotiation; the following SSL_do_handshake sends the
  // request.
  ASSERT_EQ(SSL_renegotiate(client.ssl()), 1);
  SSL_do_handshake(client.ssl());
  // A few rounds give the server chances to answer. readAll drives the server's record processing,
  // because after the handshake there is no Handshake call left to make.
  for (int round = 0; round < 5; ++round) {
    client.Flush(*server);
    readAll(*server);
    client.Receive(*server);
  }
  EXPECT_EQ(SSL_renegotiate_pending(client.ssl()), 1) << "no second handshake took place";
}

}  // namespace
}  // namespace orvitane::net
