/*
 * Parses JSON into a JsonNode tree through the library's SAX interface. ParseJsonTree first lets
 * MakeTolerantText rewrite the text when needed, then feeds it to TreeBuilder. TreeBuilder
 * attaches each value to the innermost open container, held on a stack of pointers, and records
 * the first error. A document counts as read only once its root value is complete, so an unclosed
 * container ends in an error.
 */
#include "common/json_tree.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <utility>

#include "common/tolerant_text.h"

namespace orvitane {

namespace {

// The number of open containers at which open() refuses the next one.
constexpr size_t kMaxDepth = 1000;

using nlohmann::json;

// Builds the tree from the reader's events; stops at the first error.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, std::map<size_t, std::string> replacedNumbers)
      : text_(text), replaced_(std::move(replacedNumbers)) {}

  bool null() { return add(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::kBool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    // Integers are counted too, so the ordinal number_float looks up in replaced_ covers every
    // number read so far.
    ++numbers_;
    JsonNode n;
    n.kind = JsonNode::Kind::kInt;
    n.integer = v;
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    ++numbers_;
    JsonNode n;
    // Only values above INT64_MAX stay kUint: 9223372036854775807 becomes kInt, while
    // 9223372036854775808 becomes kUint.
    if (v <= static_cast<uint64_t>(INT64_MAX)) {
      n.kind = JsonNode::Kind::kInt;
      n.integer = static_cast<int64_t>(v);
    } else {
      n.kind = JsonNode::Kind::kUint;
      n.unsigned_ = v;
    }
    return add(std::move(n));
  }
  bool number_float(json::number_float_t, const json::string_t& literal) {
    JsonNode n;
    n.kind = JsonNode::Kind::kFloat;
    // A number beyond the range of a double was read as 0.0; it keeps its own literal.
    auto it = replaced_.find(numbers_++);
    n.text = it != replaced_.end() ? it->second : literal;
    return add(std::move(n));
  }
  bool string(json::string_t& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::kString;
    n.text = std::move(v);
    return add(std::move(n));
  }
  // A binary value is refused as invalid JSON.
  bool binary(json::binary_t&) { return fail("ungültiges JSON"); }
  bool start_object(size_t) { return open(JsonNode::Kind::kObject); }
  bool key(json::string_t& k) {
    // The key is held until its value arrives, because add() pairs each member value with the last
    // key.
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(JsonNode::Kind::kArray); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string& lastToken, const nlohmann::detail::exception&) {
    // An empty last token or a position past the end means the text stopped early.
    if (lastToken.empty() || position > text_.size()) {
      return fail("unerwartetes Ende der JSON-Daten");
    }
    // position counts the bytes read, the offending one included.
    size_t at = position == 0 ? 0 : position - 1;
    size_t line = 1;
    size_t col = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return fail(fmt::format("ungültiges JSON in Zeile {}, Spalte {}", line, col));
  }

  Error error() const { return error_; }
  bool done() const { return done_; }
  JsonNode take() { return std::move(root_); }

 private:
  bool fail(std::string msg) {
    // Only the first message is kept, so a later callback cannot replace the original cause.
    if (error_.ok()) error_ = Error(std::move(msg));
    return false;
  }

  // Places a finished value: the root, the next array element or the pending member.
  bool add(JsonNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      // A scalar root completes the document; open() undoes this for a container root.
      done_ = true;
      return true;
    }
    JsonNode* top = stack_.back();
    if (top->kind == JsonNode::Kind::kArray) {
      top->items.push_back(std::move(n));
    } else {
      // pendingKey_ is moved out, so each key is used by one member only.
      top->members.push_back(JsonMember{std::move(pendingKey_), std::move(n)});
    }
    return true;
  }

  JsonNode* lastAdded() {
    if (stack_.empty()) return &root_;
    JsonNode* top = stack_.back();
    return top->kind == JsonNode::Kind::kArray ? &top->items.back() : &top->members.back().value;
  }

  bool open(JsonNode::Kind kind) {
    if (stack_.size() >= kMaxDepth) return fail("JSON ist zu tief verschachtelt");
    JsonNode n;
    n.kind = kind;
    bool wasRoot = stack_.empty();
    add(std::move(n));
    // A container root is not finished until its matching close().
    if (wasRoot) done_ = false;
    // Pointers stay valid: a container only grows while it is the innermost open one.
    stack_.push_back(lastAdded());
    return true;
  }

  bool close() {
    stack_.pop_back();
    // Closing the outermost container completes the document.
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::string_view text_;
  const std::map<size_t, std::string> replaced_;  // by the number's position in the text
  size_t numbers_ = 0;
  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string pendingKey_;
  bool done_ = false;
  Error error_;
};

}  // namespace

std::string_view JsonKindName(const JsonNode& n) {
  switch (n.kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBool:
      return "Wahrheitswert";
    case JsonNode::Kind::kInt:
    case JsonNode::Kind::kUint:
    case JsonNode::Kind::kFloat:
      return "Zahl";
    case JsonNode::Kind::kString:
      return "Text";
    case JsonNode::Kind::kArray:
      return "Liste";
    case JsonNode::Kind::kObject:
      return "Objekt";
  }
  return "?";
}

Result<JsonNode> ParseJsonTree(std::string_view text, bool allowTrailing) {
  std::string fixed;
  std::map<size_t, std::string> replaced;
  std::string_view valid =
      MakeTolerantText(text, &fixed, &replaced) ? std::string_view(fixed) : text;
  TreeBuilder builder(valid, std::move(replaced));
  bool ok = false;
  try {
    // The last argument makes the reader strict, refusing trailing input, unless allowTrailing is
    // set.
    ok = json::sax_parse(valid, &builder, json::input_format_t::json, !allowTrailing);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !builder.done()) {
    Error err = builder.error();
    // A failure that recorded no message gets the generic one.
    return err.ok() ? Error("ungültiges JSON") : err;
  }
  return builder.take();
}

}  // namespace orvitane
