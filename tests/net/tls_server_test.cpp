// The rules of the TLS server engine that every platform shares: which first byte starts a
// handshake, which key files carry a password, and the errors for files that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "net/tls_server.h"
#include "support/error_matchers.h"

namespace orvitane::net {
namespace {

using testsupport::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(TlsServerRulesTest, OnlyAHandshakeRecordStartsTls) {
  struct Case {
    unsigned char first;
    bool tls;
  };
  const Case cases[] = {
      {0x16, true},   // a handshake record, as every TLS client begins
      {'G', false},   // GET, and the first letters of the other methods
      {'P', false},   //
      {0x15, false},  // an alert record
      {0x17, false},  // application data
      {0x80, false},  // an SSL 2 client hello, which nobody may speak any more
      {0x00, false},
      {0xff, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartsTlsHandshake(c.first), c.tls) << static_cast<int>(c.first);
  }
}

TEST(TlsServerRulesTest, EncryptedKeysAreRecognisedInBothPemForms) {
  struct Case {
    const char* what;
    std::string pem;
    bool encrypted;
  };
  const Case cases[] = {
      {"PKCS #8", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBO\n", true},
      {"traditional",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00\n", true},
      {"plain PKCS #8", "-----BEGIN PRIVATE KEY-----\nMIGHAgEA\n", false},
      {"plain traditional", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n", false},
      {"a certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEncryptedPemKey(c.pem), c.encrypted) << c.what;
}

TEST(TlsServerConfigTest, AMissingFileIsNamedInTheError) {
  const std::string missing = "keine-solche-datei.pem";
  auto config = TlsServerConfig::Load(missing, missing);
  ASSERT_THAT(config, Not(IsOk()));
  EXPECT_THAT(config.error().message(), StartsWith("TLS-Zertifikat kann nicht gelesen werden: "));
  EXPECT_THAT(config.error().message(), HasSubstr(missing));
  EXPECT_EQ(config.error().code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvitane::net
