/*
 * Reads one JSON object into a Message through nlohmann's SAX interface: a Reader tracks nesting
 * depth and, for each top-level key, the matching entry of kFields, whose member pointers let one
 * handler write any field. Values at deeper levels are skipped. The first value of a wrong kind is
 * recorded but the parse continues, and Result reports a syntax error ahead of it.
 */
#include "protocol/internal/wire_reader.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json.h"

namespace orvitane::protocol {

namespace {

enum class Kind { Int, Text };

// One known key: exactly one of intField and textField is set, matching kind.
struct Field {
  std::string_view key;
  Kind kind;
  int64_t Message::*intField;
  std::string Message::*textField;
};

const std::array<Field, 7> kFields = {{
    {"v", Kind::Int, &Message::Version, nullptr},
    {"type", Kind::Text, nullptr, &Message::Type},
    {"id", Kind::Text, nullptr, &Message::ID},
    {"ts", Kind::Int, &Message::SentAt, nullptr},
    {"boot", Kind::Int, &Message::BootMs, nullptr},
    {"intervalMs", Kind::Int, &Message::IntervalMs, nullptr},
    {"missed", Kind::Int, &Message::Missed, nullptr},
}};

const Field* findField(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : kFields) {
    // Exact matches get a whole pass first, so a key equal to some field's name is never taken by
    // a looser JsonKeyMatches match on an earlier entry.
    if (JsonKeyMatches(key, f.key)) return &f;
  }
  return nullptr;
}

// SAX handler. Values inside nested containers are skipped; a value of the wrong kind is
// remembered and the parse goes on, so that a syntax error anywhere takes precedence.
class Reader {
 public:
  using Json = nlohmann::json;
  explicit Reader(Message* m) : m_(m) {}

  bool null() {
    afterValue();
    return true;  // null leaves the field as it is
  }
  bool boolean(bool) { return scalar("bool"); }
  bool number_integer(Json::number_integer_t v) {
    if (const Field* f = target()) {
      if (f->kind == Kind::Int) {
        // nlohmann reports negative integers here; non-negative ones come through number_unsigned.
        m_->*(f->intField) = v;
      } else {
        mismatch(f, "number");
      }
    }
    if (depth_ == 0) topMismatch("number");
    afterValue();
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (const Field* f = target()) {
      // An int64 field takes up to 9223372036854775807; 9223372036854775808 is reported as "number
      // 9223372036854775808".
      if (f->kind == Kind::Int && v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        m_->*(f->intField) = static_cast<int64_t>(v);
      } else {
        mismatch(f, f->kind == Kind::Int ? fmt::format("number {}", v) : "number");
      }
    }
    if (depth_ == 0) topMismatch("number");
    afterValue();
    return true;
  }
  bool number_float(Json::number_float_t, const Json::string_t& raw) {
    if (const Field* f = target()) {
      // Numbers with a fraction or exponent arrive here, so "ts":1.0 is rejected for an int field,
      // quoted by its raw text.
      mismatch(f, f->kind == Kind::Int ? "number " + raw : "number");
    }
    if (depth_ == 0) topMismatch("number");
    afterValue();
    return true;
  }
  bool string(Json::string_t& v) {
    if (const Field* f = target()) {
      if (f->kind == Kind::Text) {
        m_->*(f->textField) = std::move(v);
      } else {
        mismatch(f, "string");
      }
    }
    if (depth_ == 0) topMismatch("string");
    afterValue();
    return true;
  }
  bool binary(Json::binary_t&) { return scalar("binary"); }

  bool start_object(std::size_t) {
    // Only an object at depth 0 sets top_; an array or scalar there becomes a topMismatch, and no
    // field is ever written.
    if (depth_ == 0) {
      top_ = true;
    } else {
      container("object");
    }
    ++depth_;
    return true;
  }
  bool key(Json::string_t& k) {
    // Keys at deeper levels are ignored; an unknown top-level key gives nullptr, so its value is
    // skipped.
    if (depth_ == 1) field_ = findField(k);
    return true;
  }
  bool end_object() {
    --depth_;
    // Closing a nested container returns to depth 1 and clears field_: {"id":{"x":"y"}} records a
    // mismatch of object into "id", ignores "x", and leaves ID unchanged.
    afterValue();
    return true;
  }
  bool start_array(std::size_t) {
    container("array");
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    afterValue();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_ = Error(stripId(ex.what()));
    // Returning false stops the parse at the first syntax error.
    return false;
  }

  // A syntax error outranks a kind mismatch, which outranks success.
  Error Result() const { return syntax_.ok() ? type_ : syntax_; }

 private:
  // The field that a value at the current position goes to, or nullptr.
  const Field* target() const { return (top_ && depth_ == 1) ? field_ : nullptr; }

  bool scalar(std::string_view what) {
    if (const Field* f = target()) mismatch(f, what);
    if (depth_ == 0) topMismatch(what);
    afterValue();
    return true;
  }
  void container(std::string_view what) {
    if (const Field* f = target()) mismatch(f, what);
    if (depth_ == 0) topMismatch(what);
  }
  void afterValue() {
    // Clears the key only at depth 1, once its value is done, so the next value needs its own key.
    if (depth_ == 1) field_ = nullptr;
  }
  void mismatch(const Field* f, std::string_view what) {
    // Only the first mismatch is kept; later ones do not replace it.
    if (type_.ok()) {
      type_ = Error(fmt::format("cannot unmarshal {} into field \"{}\" of type {}", what, f->key,
                                f->kind == Kind::Int ? "int64" : "string"));
    }
  }
  void topMismatch(std::string_view what) {
    if (type_.ok()) type_ = Error(fmt::format("cannot unmarshal {} into a message object", what));
  }
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  static std::string stripId(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
      size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  Message* m_;
  int depth_ = 0;
  bool top_ = false;  // the document is an object
  const Field* field_ = nullptr;
  Error syntax_;
  Error type_;
};

}  // namespace

Error ReadWireObject(std::string_view text, Message* m) {
  // The parser skips a byte order mark; JSON on the wire has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error("invalid character U+FEFF looking for beginning of value");
  }
  Reader reader(m);
  // The return value is not needed: the handler's state records every outcome.
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  return reader.Result();
}

}  // namespace orvitane::protocol
