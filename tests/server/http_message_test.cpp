// The request-target forms.
#include "server/http_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvitane::server {
namespace {

TEST(HttpMessageTest, AbsoluteTargets) {
  struct Case {
    std::string target;
    bool absolute;
    std::string authority;
    std::string originForm;
  };
  // Only the http and https schemes, in any case, make an absolute target. A missing path becomes
  // "/" with the query kept, and an empty authority is allowed. "*" or an origin-form path is
  // never absolute, even with a URL in its query.
  const std::vector<Case> cases = {
      {"/api/state?x=1", false, "", ""},
      {"*", false, "", ""},
      {"http://127.0.0.1:8765/api/state", true, "127.0.0.1:8765", "/api/state"},
      {"HTTP://localhost/api/history?limit=5", true, "localhost", "/api/history?limit=5"},
      {"https://[::1]:8765/", true, "[::1]:8765", "/"},
      {"http://127.0.0.1:8765", true, "127.0.0.1:8765", "/"},
      {"http://127.0.0.1?x=1", true, "127.0.0.1", "/?x=1"},
      {"http:///api/state", true, "", "/api/state"},
      {"ftp://127.0.0.1/file", false, "", ""},
      {"/redirect?to=http://evil.example/", false, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<AbsoluteTarget> got = ParseAbsoluteTarget(c.target);
    // ASSERT stops the test on a mismatch, so got is dereferenced below only when it is present.
    ASSERT_EQ(got.has_value(), c.absolute) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->authority, c.authority) << c.target;
    EXPECT_EQ(got->originForm, c.originForm) << c.target;
  }
}

}  // namespace
}  // namespace orvitane::server
