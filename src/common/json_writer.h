// Writes JSON straight into a string, byte for byte as DumpJson writes the same tree in its
// compact form, for the large reports where building a tree first costs more than the text.
// Not thread-safe; one writer per output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvitane {

// A byte that stands for itself inside a string literal of DumpJson's output.
constexpr bool JsonPlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// A member name: a literal whose bytes need no escape, which the compiler checks.
class JsonKey {
 public:
  template <size_t N>
  consteval JsonKey(const char (&text)[N]) : text_(text, N - 1) {  // NOLINT: implicit
    for (size_t i = 0; i + 1 < N; ++i) {
      if (!JsonPlainByte(static_cast<unsigned char>(text[i]))) throw "key needs escapes";
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class JsonWriter {
 public:
  // The text goes to *out (a std::string or another string type with append(data, size)),
  // appended; it is complete once Flush or the destructor has run.
  template <typename String>
  explicit JsonWriter(String* out) : out_(out), append_(&appendTo<String>) {}
  ~JsonWriter() { Flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  void Key(JsonKey key);
  void String(std::string_view s);
  void Int(int64_t v);
  void UInt(uint64_t v);
  void Bool(bool v);
  // A value given as a tree (small parts written rarely).
  void Tree(const Json& j);
  void Flush();

 private:
  void beforeValue() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (depth_ > 0) {
      if ((first_ & 1) == 0) put(',');
      first_ &= ~uint64_t{1};
    }
  }
  void put(char c) {
    if (used_ == sizeof buf_) Flush();
    buf_[used_++] = c;
  }
  // Most pieces are a few bytes: copied with fixed-size moves instead of a call.
  static void copy(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    } else if (n > 16) {
      std::memcpy(to, from, n);
    }
  }
  void put(std::string_view s) {
    if (s.size() <= sizeof buf_ - used_) {
      copy(buf_ + used_, s.data(), s.size());
      used_ += s.size();
    } else {
      putLarge(s);
    }
  }
  void putLarge(std::string_view s);
  void putString(std::string_view s);
  // s in quotes, without escapes; a key also gets its colon.
  void putPlain(std::string_view s, bool key);
  template <typename T>
  void putNumber(T v);

  template <typename String>
  static void appendTo(void* out, const char* data, size_t size) {
    static_cast<String*>(out)->append(data, size);
  }

  void* out_;
  void (*append_)(void* out, const char* data, size_t size);
  // Small pieces gather here and reach the string in large appends.
  char buf_[16384];
  size_t used_ = 0;
  // One bit per open container, innermost lowest: set while no member has been written.
  uint64_t first_ = 0;
  int depth_ = 0;
  bool afterKey_ = false;
};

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
