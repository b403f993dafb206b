// A parsed JSON document that keeps every member of an object in its order, duplicates
// included, so that decoding can apply keys one after another as they stand in the text
// (a later key wins). Errors of the reader carry short German messages.
// Pure values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvitane {

struct JsonMember;

struct JsonNode {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;    // kInt
  uint64_t unsigned_ = 0;  // kUint (only values above the int64 range come as kUint)
  std::string text;       // kString; the literal of a kFloat
  std::vector<JsonNode> items;                            // kArray
  std::vector<JsonMember> members;  // kObject, in text order
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// German name of a node's kind for messages ("Text", "Zahl", ...).
std::string_view JsonKindName(const JsonNode& n);

// Parses one JSON value as tolerantly as the wire reader (MakeTolerantText): invalid UTF-8
// and escaped lone surrogates read as U+FFFD, and a number beyond the range of a double is
// still a number. With allowTrailing anything after the first complete value is ignored,
// otherwise it is an error. Nesting deeper than 1000 levels is refused.
Result<JsonNode> ParseJsonTree(std::string_view text, bool allowTrailing);

}  // namespace orvitane
