// Writes JSON straight into a string, byte for byte as DumpJson writes the same tree in its
// compact form, for the large reports where building a tree first costs more than the text.
// Not thread-safe; one writer per output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvitane {

class JsonWriter {
 public:
  // The text goes to *out, appended; it is complete once Flush or the destructor has run.
  explicit JsonWriter(std::string* out) : out_(out) {}
  ~JsonWriter() { Flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void UInt(uint64_t v);
  void Bool(bool v);
  // A value given as a tree (small parts written rarely).
  void Tree(const Json& j);
  void Flush();

 private:
  void beforeValue();
  void put(char c) {
    if (used_ == sizeof buf_) Flush();
    buf_[used_++] = c;
  }
  void put(std::string_view s);
  void putString(std::string_view s);
  template <typename T>
  void putNumber(T v);

  std::string* out_;
  // Small pieces gather here and reach the string in large appends.
  char buf_[16384];
  size_t used_ = 0;
  // One bit per open container, innermost lowest: set while no member has been written.
  uint64_t first_ = 0;
  int depth_ = 0;
  bool afterKey_ = false;
};

// Appends s as a JSON string literal with the escapes of DumpJson.
void AppendJsonString(std::string* out, std::string_view s);

// The tree of what `v.WriteJson(w)` writes; for callers that want to look into it.
template <typename T>
Json WrittenJson(const T& v) {
  std::string text;
  {
    JsonWriter w(&text);
    v.WriteJson(w);
  }
  return Json::parse(text);
}

}  // namespace orvitane
