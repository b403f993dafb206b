// The wire form of a message after DATA (RFC 5321 4.5.2): whatever text it is given, the
// server sees CR LF line ends only, no NUL, no line longer than 998 bytes and a doubled dot
// at the start of every line that begins with one, so nothing in the text can end the
// message early or be read as a command by a server that takes a lone CR or LF for a line
// end. One encoder belongs to one message; pure, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvitane::alert {

class DataEncoder {
 public:
  // The next piece of the message; pieces may split lines (and CR LF pairs) anywhere.
  // A lone CR, a lone LF and a CR LF pair each end one line.
  std::string Encode(std::string_view text);
  // What ends the message: the final dot line, after a CR LF when the last line is open.
  std::string_view End() const;

 private:
  void endLine(std::string& out);

  bool afterCR_ = false;  // the last byte was a CR, already sent as CR LF
  size_t column_ = 0;     // bytes of the current line on the wire, stuffed dot included
};

}  // namespace orvitane::alert
