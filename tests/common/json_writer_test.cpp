/*
 * Checks that the streaming JsonWriter writes exactly the bytes DumpJson makes from a Json tree.
 * One test runs strings with quotes, control bytes, markup, separators, invalid or cut UTF-8 and
 * an embedded NUL; the other builds nested objects and arrays with extreme integers, an embedded
 * tree and a string longer than the writer's buffer.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace orvitane {
namespace {

// The writer's bytes are DumpJson's for every kind of text, including the ones it hands on.
TEST(JsonWriter, StringsMatchDumpJson) {
  // The last case passes its length, 12, so the NUL and the text after it are kept.
  const std::string cases[] = {
      "",
      "plain text 123",
      "quote \" and backslash \\",
      "controls \b\f\n\r\t \x01\x1f and DEL \x7f",
      "<script>&amp;</script>",
      "line\xe2\x80\xa8sep\xe2\x80\xa9para",
      "Grüße, Büro-PC \xf0\x9f\x98\x80",
      "bad \xff byte",
      "lone continuation \x80 and overlong \xc0\xaf",
      "cut at the end \xe2\x80",
      "surrogate \xed\xa0\x80 encoded",
      std::string("nul \0 inside", 12),
  };
  for (const std::string& s : cases) {
    std::string out;
    {
      // The writer lives in its own block, so it is gone before out is compared.
      JsonWriter w(&out);
      w.String(s);
    }
    EXPECT_EQ(out, DumpJson(Json(s))) << s;
  }
}

TEST(JsonWriter, NestingAndCommasMatchDumpJson) {
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("a");
  // The lowest int64 is written as -max - 1, since 9223372036854775808 does not fit a signed
  // literal.
  w.Int(-9223372036854775807 - 1);
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.Key("list");
  w.BeginArray();
  w.BeginObject();
  w.EndObject();
  w.Bool(true);
  // The highest uint64 value, to check the unsigned path.
  w.UInt(18446744073709551615u);
  w.String("x<y");
  // Tree writes an existing Json value in place, with the same commas as the items around it.
  w.Tree(Json::parse(R"({"k":[1,{"z":false}]})"));
  w.EndArray();
  w.Key("key");
  w.Bool(false);
  w.Key("long");
  w.String(std::string(40000, 'x'));  // larger than the writer's own buffer
  w.EndObject();
  // The writer is still alive at the comparison, so its buffer is flushed by hand.
  w.Flush();

  Json tree = Json::object();
  tree["a"] = int64_t{-9223372036854775807 - 1};
  tree["empty"] = Json::array();
  Json list = Json::array();
  list.push_back(Json::object());
  list.push_back(true);
  list.push_back(uint64_t{18446744073709551615u});
  list.push_back("x<y");
  list.push_back(Json::parse(R"({"k":[1,{"z":false}]})"));
  tree["list"] = list;
  tree["key"] = false;
  tree["long"] = std::string(40000, 'x');
  EXPECT_EQ(out, DumpJson(tree));
}

}  // namespace
}  // namespace orvitane
