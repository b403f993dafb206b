/*
 * Checks that SplitHostPort splits "host:port" text into host and port, or fails with a message
 * that quotes the whole input and names the first problem found. It also checks that JoinHostPort
 * brackets an IPv6 host and leaves an IPv4 host bare.
 */
#include "net/host_port.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvitane::net {
namespace {

using testsupport::IsOk;

using ::testing::Not;

TEST(SplitHostPortTest, SplitsOrSaysWhy) {
  struct Case {
    std::string in;
    std::string host;
    std::string port;
    std::string error;
  };
  // Bracketed hosts come back without their brackets, and an empty host or port is accepted. Every
  // error message starts with "address ", then the input.
  const std::vector<Case> cases = {
      {"127.0.0.1:80", "127.0.0.1", "80", ""},
      {":80", "", "80", ""},
      {"[::1]:80", "::1", "80", ""},
      {"host:", "host", "", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:80:1", "", "", "address [::1]:80:1: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a]:80", "", "", "address a]:80: unexpected ']' in address"},
      {"a[:80", "", "", "address a[:80: unexpected '[' in address"},
  };
  for (const Case& c : cases) {
    Result<HostPort> r = SplitHostPort(c.in);
    // An empty expected error selects the success branch, so ":80" must succeed even though its
    // expected host is empty.
    if (c.error.empty()) {
      // ASSERT ends the whole test at the first failing case, so r is never dereferenced while it
      // holds an error. The error's text is only built when the assertion fails.
      ASSERT_THAT(r, IsOk()) << c.in << ": " << r.error().message();
      EXPECT_EQ(r->host, c.host) << c.in;
      EXPECT_EQ(r->port, c.port) << c.in;
    } else {
      ASSERT_THAT(r, Not(IsOk())) << c.in;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("127.0.0.1", "80"), "127.0.0.1:80");
}

}  // namespace
}  // namespace orvitane::net
