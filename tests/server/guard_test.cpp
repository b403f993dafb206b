/*
 * Table tests for the two request guards. HostAllowed accepts a missing Host, IPv4 and bracketed
 * IPv6 literals and localhost in any case, each with an optional numeric port. OriginAllowed
 * checks the Origin header against the Host on methods that change state. Each case converts its
 * optional string into an optional string_view that points into the case table, which lives longer
 * than the call.
 */
#include "server/internal/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvitane::server {
namespace {

TEST(HostAllowedTest, TakesAddressLiteralsAndLocalhostOnly) {
  // Bracketed IPv6 passes with eight groups or with :: compression. It fails with too few groups
  // and no ::, with two ::, with a five-digit group, with a lone leading or trailing colon, or
  // with a zone suffix. Names other than localhost fail even when they start with localhost or an
  // IPv4 address, and so does the short form 127.1. The port must be non-empty digits. An empty
  // Host string is refused, unlike an absent one.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},  // HTTP/1.0 without Host
      {"127.0.0.1:8765", true},
      {"127.0.0.1", true},
      {"192.168.1.20:8765", true},
      {"[::1]:8765", true},
      {"[::1]", true},
      {"[fe80::1]:80", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[1::]", true},
      {"[1:2]", false},
      {"[::1::]", false},
      {"[12345::1]", false},
      {"[:1]", false},
      {"[1:]", false},
      {"[::1%25eth0]:80", false},
      {"localhost:8765", true},
      {"LocalHost", true},
      {"evil.example:8765", false},
      {"evil.example", false},
      {"localhost.evil.example:8765", false},
      {"127.0.0.1.nip.io:8765", false},
      {"127.1:8765", false},
      {"127.0.0.1:port", false},
      {"127.0.0.1:", false},
      {"[::1]x", false},
      {"[evil]:80", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) {
    std::optional<std::string_view> h;
    if (host) h = *host;
    EXPECT_EQ(HostAllowed(h), allowed) << host.value_or("(none)");
  }
}

TEST(OriginAllowedTest, RefusesForeignOriginsOnStateChangingMethods) {
  struct Case {
    std::string method;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    bool allowed;
  };
  // A missing Origin passes. Otherwise the Origin must use http and match the Host's name,
  // ignoring case, and its port, so another port, https or "null" fails. POST, PUT, DELETE and
  // OPTIONS are checked; GET and HEAD pass with any Origin. An Origin without a Host fails.
  const std::vector<Case> cases = {
      {"POST", std::nullopt, "127.0.0.1:8765", true},  // curl and other clients
      {"POST", "http://127.0.0.1:8765", "127.0.0.1:8765", true},
      {"DELETE", "http://LOCALHOST:8765", "localhost:8765", true},
      {"POST", "http://evil.example", "127.0.0.1:8765", false},
      {"POST", "http://127.0.0.1:9999", "127.0.0.1:8765", false},
      {"POST", "https://127.0.0.1:8765", "127.0.0.1:8765", false},
      {"POST", "null", "127.0.0.1:8765", false},
      {"PUT", "http://evil.example", "127.0.0.1:8765", false},
      {"OPTIONS", "http://evil.example", "127.0.0.1:8765", false},
      {"POST", "http://127.0.0.1:8765", std::nullopt, false},
      {"GET", "http://evil.example", "127.0.0.1:8765", true},
      {"HEAD", "http://evil.example", "127.0.0.1:8765", true},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> host;
    if (c.origin) origin = *c.origin;
    if (c.host) host = *c.host;
    EXPECT_EQ(OriginAllowed(c.method, origin, host), c.allowed)
        << c.method << " " << c.origin.value_or("-") << " " << c.host.value_or("-");
  }
}

}  // namespace
}  // namespace orvitane::server
