/*
 * Checks how DecodeJson fills request records. Keys are matched regardless of case, a later
 * duplicate overrides an earlier one, unknown fields are skipped, null leaves an optional unset,
 * and text after the first JSON value is ignored. Wrong types and broken JSON give an error; the
 * type errors carry a German message naming the field, the expected type and the found type.
 */
#include "server/internal/request_records.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvitane::server {
namespace {

using testsupport::IsOk;

using ::testing::Not;

TEST(SlaveAlertsRequestTest, DecodesTolerantly) {
  struct Case {
    std::string text;
    std::string key;
    std::optional<bool> enabled;
  };
  // The case with a duplicate "enabled" ends unset because the later null wins, and "null" as the
  // whole text decodes to an empty record without error.
  const std::vector<Case> cases = {
      {R"({"key":"pc1","enabled":false})", "pc1", false},
      {R"({"key":"pc1"})", "pc1", std::nullopt},
      {R"({"key":"pc1","enabled":null})", "pc1", std::nullopt},
      {R"({"enabled":true,"enabled":null})", "", std::nullopt},
      {R"({"KEY":"a","Enabled":true})", "a", true},
      // Keys are applied as they stand: a later one wins, whatever its case.
      {R"({"key":"a","KEY":"b"})", "b", std::nullopt},
      {R"({"KEY":"b","key":"a"})", "a", std::nullopt},
      {R"({"key":null})", "", std::nullopt},
      {R"({"other":[1,{"x":2}],"key":"k"})", "k", std::nullopt},
      {R"({"key":"k"} {"key":"ignored"})", "k", std::nullopt},
      {R"({"key":"k"}garbage)", "k", std::nullopt},
      {"null", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SlaveAlertsRequest r;
    Error err = DecodeJson(c.text, r);
    ASSERT_THAT(err, IsOk()) << c.text << ": " << err.message();
    EXPECT_EQ(r.Key, c.key) << c.text;
    EXPECT_EQ(r.Enabled, c.enabled) << c.text;
  }
}

TEST(SlaveAlertsRequestTest, RefusesBrokenJsonAndWrongTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"key":"a","enabled":"yes"})",
       "falscher Typ für \"enabled\": erwartet Wahrheitswert, gefunden Text"},
      {R"({"key":1})", "falscher Typ für \"key\": erwartet Text, gefunden Zahl"},
      {"[]", "falscher Typ: erwartet Objekt, gefunden Liste"},
      {"", ""},
      {"{", ""},
      {R"({"key":"a",})", ""},
  };
  for (const auto& [text, message] : cases) {
    SlaveAlertsRequest r;
    Error err = DecodeJson(text, r);
    ASSERT_THAT(err, Not(IsOk())) << text;
    if (!message.empty()) {
      EXPECT_EQ(err.message(), message);
    }
  }
}

TEST(AudioTestRequestTest, DecodesTheFileName) {
  AudioTestRequest r;
  ASSERT_THAT(DecodeJson(R"({"File":"/tmp/a.wav","x":1})", r), IsOk());
  EXPECT_EQ(r.File, "/tmp/a.wav");
  AudioTestRequest bad;
  // A wrong type fails even when the key's case differs from the field's name.
  EXPECT_THAT(DecodeJson(R"({"file":5})", bad), Not(IsOk()));
}

}  // namespace
}  // namespace orvitane::server
