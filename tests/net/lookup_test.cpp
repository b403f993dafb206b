/*
 * Tests LookupIPv4 on literals and on localhost. IPv4 text comes back as given. An IPv4-mapped
 * IPv6 address, in any spelling or case, comes back as its dotted IPv4 form. Any other IPv6
 * address is refused with a message naming it, and so is text with an embedded NUL.
 */
#include "net/lookup.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orvitane::net {
namespace {

using testsupport::IsOk;

using ::testing::Not;

TEST(LookupIPv4, Literals) {
  struct Case {
    const char* entry;
    const char* want;  // nullptr: an error is expected
    // For an expected error, err holds the exact message.
    const char* err;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", nullptr},
      {"0.0.0.0", "0.0.0.0", nullptr},
      {"::ffff:10.0.0.7", "10.0.0.7", nullptr},
      {"::ffff:0a00:0007", "10.0.0.7", nullptr},
      {"::FFFF:192.168.1.20", "192.168.1.20", nullptr},
      {"::1", nullptr, "::1 ist keine IPv4-Adresse"},
      {"fe80::1", nullptr, "fe80::1 ist keine IPv4-Adresse"},
      {"2001:db8::1.2.3.4", nullptr, "2001:db8::1.2.3.4 ist keine IPv4-Adresse"},
      {"::", nullptr, ":: ist keine IPv4-Adresse"},
      {"localhost", "127.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    Result<std::string> got = LookupIPv4(c.entry);
    if (c.want != nullptr) {
      ASSERT_THAT(got, IsOk()) << c.entry << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.entry;
    } else {
      ASSERT_THAT(got, Not(IsOk())) << c.entry;
      EXPECT_EQ(got.error().message(), c.err);
      // The refusal is a plain error that wraps no cause.
      EXPECT_EQ(got.error().cause(), nullptr);
    }
  }
  // A NUL byte cannot be handed to the resolver; the text before it must not be taken.
  EXPECT_THAT(LookupIPv4(std::string("127.0.0.1\0x", 11)), Not(IsOk()));
  // Even a NUL as the very last byte makes the entry fail.
  EXPECT_THAT(LookupIPv4(std::string("::1\0", 4)), Not(IsOk()));
}

}  // namespace
}  // namespace orvitane::net
