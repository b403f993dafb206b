// SMTP replies: one code with one or more text lines ("250-first", "250 last"), read from
// a byte source with bounded line lengths. One reader belongs to one connection.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace orvitane::alert {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // the text of each line after its code, in order

  // The texts of all lines joined by blanks.
  std::string Text() const;
  // The reply as an error text: "550 5.1.1 unknown user".
  Error AsError() const;
};

// Ok when `reply` has the expected code: three digits must match exactly, two digits
// match the first two (25 accepts 250 and 251). Otherwise the reply as an error.
Error ExpectCode(const SmtpReply& reply, int want);

class ReplyReader {
 public:
  // Reads at least one byte into the buffer, or fails.
  using Source = std::function<Result<size_t>(char*, size_t)>;

  explicit ReplyReader(Source source) : source_(std::move(source)) {}

  Result<SmtpReply> Read();
  // Drops whatever is buffered beyond the last reply.
  void Reset() {
    buf_.clear();
    pos_ = 0;
  }

 private:
  Result<std::string> readLine();

  Source source_;
  std::string buf_;
  size_t pos_ = 0;
};

}  // namespace orvitane::alert
