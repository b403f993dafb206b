#include "common/json_writer.h"

#include <charconv>

namespace orvitane {

namespace {

// Bytes that stand for themselves inside a string literal of DumpJson's output.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  if (i == s.size()) {
    out->push_back('"');
    out->append(s);
    out->push_back('"');
    return;
  }
  // Escapes, non-ASCII and invalid UTF-8 take the tree's own path, so the bytes cannot drift
  // from DumpJson's.
  out->append(DumpJson(Json(std::string(s))));
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_->push_back(',');
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_->push_back('{');
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  first_.pop_back();
  out_->push_back('}');
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_->push_back('[');
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  first_.pop_back();
  out_->push_back(']');
}

void JsonWriter::Key(std::string_view key) {
  beforeValue();
  AppendJsonString(out_, key);
  out_->push_back(':');
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes always hold an int64
  out_->append(buf, end);
}

void JsonWriter::UInt(uint64_t v) {
  beforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes always hold a uint64
  out_->append(buf, end);
}

void JsonWriter::Bool(bool v) {
  beforeValue();
  out_->append(v ? "true" : "false");
}

void JsonWriter::Tree(const Json& j) {
  beforeValue();
  out_->append(DumpJson(j));
}

}  // namespace orvitane
