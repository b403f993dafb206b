// TLS through SChannel, under Wine: a verified stream carries data, and a certificate for
// another name or from no trusted root stops the handshake with the system's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sys/win32.h"
#include "net/tcp_client.h"
#include "net/tls_stream.h"
#include "support/error_matchers.h"
#include "support/windows_trust.h"

namespace orvitane {
namespace {

using testsupport::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Wine's ntdll exports wine_get_version; Windows' does not.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// TLS through SChannel against the throwaway CA and server that the Windows test step starts
// (openssl s_server -rev on 127.0.0.1, certificate for "localhost").
class WindowsTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("ORVITANE_TLS_TEST_PORT");
    const char* ca = std::getenv("ORVITANE_TLS_TEST_CA");
    if (port == nullptr || ca == nullptr) {
      GTEST_SKIP() << "ORVITANE_TLS_TEST_PORT and ORVITANE_TLS_TEST_CA are not set (the Windows "
                      "test step sets them and starts the server)";
    }
    if (!underWine()) {
      GTEST_SKIP() << "adding the test CA to the trusted roots asks the user on Windows";
    }
    port_ = static_cast<uint16_t>(std::atoi(port));
    if (const char* self = std::getenv("ORVITANE_TLS_TEST_UNTRUSTED_PORT")) {
      untrustedPort_ = static_cast<uint16_t>(std::atoi(self));
    }
    ASSERT_TRUE(testsupport::TrustTestCa(ca)) << "cannot add " << ca << " to the trusted roots";
  }

  uint16_t port_ = 0;
  uint16_t untrustedPort_ = 0;  // a server whose certificate no trusted root signed
};

TEST_F(WindowsTlsTest, VerifiedStreamCarriesData) {
  auto deadline = MonoClock::now() + std::chrono::seconds(20);
  auto tcp = net::TcpStream::Connect("localhost", port_, deadline);
  ASSERT_THAT(tcp, IsOk()) << tcp.error().message();
  auto tls = net::TlsStream::Handshake(**tcp, "localhost", deadline);
  ASSERT_THAT(tls, IsOk()) << tls.error().message();
  ASSERT_THAT((*tls)->Write("EHLO orvitane\n", deadline), IsOk());
  std::string got;
  char buf[256];
  while (got.find('\n') == std::string::npos) {
    auto n = (*tls)->Read(buf, sizeof buf, deadline);
    ASSERT_THAT(n, IsOk()) << n.error().message();
    got.append(buf, *n);
  }
  EXPECT_THAT(got, HasSubstr("enativro OLHE"));  // the server answers each line reversed
}

TEST_F(WindowsTlsTest, NameMismatchAndUntrustedChainFail) {
  struct Case {
    const char* what;
    const char* host;
    uint16_t port;
  };
  // The first certificate names localhost only; the second is signed by no trusted root.
  const Case cases[] = {{"name mismatch", "127.0.0.1", port_},
                        {"untrusted chain", "localhost", untrustedPort_}};
  for (const Case& c : cases) {
    if (c.port == 0) {
      ADD_FAILURE() << "ORVITANE_TLS_TEST_UNTRUSTED_PORT is not set";
      continue;
    }
    auto deadline = MonoClock::now() + std::chrono::seconds(20);
    auto tcp = net::TcpStream::Connect(c.host, c.port, deadline);
    ASSERT_THAT(tcp, IsOk()) << c.what << ": " << tcp.error().message();
    auto tls = net::TlsStream::Handshake(**tcp, c.host, deadline);
    ASSERT_THAT(tls, Not(IsOk())) << c.what;
    EXPECT_THAT(tls.error().message(), StartsWith("TLS: ")) << c.what;
    std::cout << c.what << ": " << tls.error().message() << "\n";
  }
}

}  // namespace
}  // namespace orvitane
