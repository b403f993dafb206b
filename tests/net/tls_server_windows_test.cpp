// The TLS server on Windows is not there yet: Load says so plainly, for files that Linux
// would serve with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "net/tls_server.h"
#include "support/error_matchers.h"
#include "sys/paths.h"

namespace orvitane::net {
namespace {

using testsupport::HasMessage;

TEST(TlsServerWindowsTest, LoadSaysThatHttpsIsNotAvailable) {
  std::random_device rd;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("orvitane-tls-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path cert = dir / "server.pem";
  const std::filesystem::path key = dir / "server.key";
  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n";

  EXPECT_THAT(TlsServerConfig::Load(sys::PathUtf8(cert), sys::PathUtf8(key)),
              HasMessage("unter Windows noch nicht unterstützt"));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace orvitane::net
