/*
 * Writes JSON straight to an output through the fixed buffer buf_. Values are staged there and
 * handed to append_ by Flush, either when room runs out or when a caller asks. Strings made only
 * of plain bytes are written in place; any other string is escaped by DumpJson, so its bytes match
 * the tree serialiser. first_ holds one bit per open container, shifted in on each begin and out
 * on each end.
 */
#include "common/json_writer.h"

#include <array>
#include <charconv>
#include <cstring>

namespace orvitane {

namespace {

// Built at compile time from JsonPlainByte, so allPlain costs one table lookup per byte.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = JsonPlainByte(static_cast<unsigned char>(c));
  return t;
}();

bool allPlain(std::string_view s) {
  for (char c : s) {
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Escapes, non-ASCII and invalid UTF-8 take the tree's own path, so the bytes cannot drift
// from DumpJson's.
std::string escapedByTree(std::string_view s) { return DumpJson(Json(std::string(s))); }

}  // namespace

void JsonWriter::Flush() {
  // When nothing is staged, only the count is reset.
  if (used_ > 0) append_(out_, buf_, used_);
  used_ = 0;
}

void JsonWriter::putLarge(std::string_view s) {
  Flush();
  // Text larger than the whole buffer bypasses it; smaller text starts a freshly emptied buffer.
  if (s.size() > sizeof buf_) {
    append_(out_, s.data(), s.size());
    return;
  }
  std::memcpy(buf_, s.data(), s.size());
  used_ = s.size();
}

void JsonWriter::putString(std::string_view s) {
  if (!allPlain(s)) {
    put(escapedByTree(s));
    return;
  }
  putPlain(s, /*key=*/false);
}

void JsonWriter::putPlain(std::string_view s, bool key) {
  // Quotes, text and colon in one step where they fit (keys and most values).
  if (s.size() + 3 <= sizeof buf_ - used_) {
    char* at = buf_ + used_;
    *at++ = '"';
    copy(at, s.data(), s.size());
    at += s.size();
    *at++ = '"';
    if (key) *at++ = ':';
    used_ = static_cast<size_t>(at - buf_);
    return;
  }
  put('"');
  put(s);
  put('"');
  if (key) put(':');
}

void JsonWriter::BeginObject() {
  beforeValue();
  put('{');
  // Pushes a new level whose bit starts set; EndObject shifts it out, restoring the outer levels'
  // bits.
  first_ = (first_ << 1) | 1;
  ++depth_;
}

void JsonWriter::EndObject() {
  first_ >>= 1;
  --depth_;
  put('}');
}

void JsonWriter::BeginArray() {
  beforeValue();
  put('[');
  first_ = (first_ << 1) | 1;
  ++depth_;
}

void JsonWriter::EndArray() {
  first_ >>= 1;
  --depth_;
  put(']');
}

void JsonWriter::Key(JsonKey key) {
  beforeValue();
  putPlain(key.text(), /*key=*/true);
  // Records that a key was just written, for the value that follows it.
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  putString(s);
}

template <typename T>
void JsonWriter::putNumber(T v) {
  beforeValue();
  // 20 bytes hold every 64-bit number and its sign.
  if (sizeof buf_ - used_ < 20) Flush();
  auto [end, ec] = std::to_chars(buf_ + used_, buf_ + sizeof buf_, v);
  (void)ec;
  used_ = static_cast<size_t>(end - buf_);
}

void JsonWriter::Int(int64_t v) { putNumber(v); }

void JsonWriter::UInt(uint64_t v) { putNumber(v); }

void JsonWriter::Bool(bool v) {
  beforeValue();
  put(v ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::Tree(const Json& j) {
  beforeValue();
  // The subtree is serialised whole by DumpJson in its compact form.
  put(DumpJson(j));
}

}  // namespace orvitane
