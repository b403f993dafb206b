#include "common/json_writer.h"

#include <charconv>
#include <cstring>

namespace orvitane {

namespace {

// Bytes that stand for themselves inside a string literal of DumpJson's output.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

bool allPlain(std::string_view s) {
  for (char c : s) {
    if (!plain(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Escapes, non-ASCII and invalid UTF-8 take the tree's own path, so the bytes cannot drift
// from DumpJson's.
std::string escapedByTree(std::string_view s) { return DumpJson(Json(std::string(s))); }

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  if (!allPlain(s)) {
    out->append(escapedByTree(s));
    return;
  }
  out->push_back('"');
  out->append(s);
  out->push_back('"');
}

void JsonWriter::Flush() {
  out_->append(buf_, used_);
  used_ = 0;
}

void JsonWriter::put(std::string_view s) {
  if (s.size() > sizeof buf_ - used_) {
    Flush();
    if (s.size() > sizeof buf_) {
      out_->append(s);
      return;
    }
  }
  std::memcpy(buf_ + used_, s.data(), s.size());
  used_ += s.size();
}

void JsonWriter::putString(std::string_view s) {
  if (!allPlain(s)) {
    put(escapedByTree(s));
    return;
  }
  put('"');
  put(s);
  put('"');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ > 0) {
    if ((first_ & 1) == 0) put(',');
    first_ &= ~uint64_t{1};
  }
}

void JsonWriter::BeginObject() {
  beforeValue();
  put('{');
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

void JsonWriter::Key(std::string_view key) {
  beforeValue();
  putString(key);
  put(':');
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  putString(s);
}

template <typename T>
void JsonWriter::putNumber(T v) {
  beforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit number
  put(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void JsonWriter::Int(int64_t v) { putNumber(v); }

void JsonWriter::UInt(uint64_t v) { putNumber(v); }

void JsonWriter::Bool(bool v) {
  beforeValue();
  put(v ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::Tree(const Json& j) {
  beforeValue();
  put(DumpJson(j));
}

}  // namespace orvitane
