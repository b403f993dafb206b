/*
 * Reads SMTP replies from a byte source and checks their codes. ReplyReader::Read asks readLine
 * for one line at a time; readLine buffers 4096-byte chunks from source_, splits at LF and drops a
 * trailing CR. Read checks each line's code and separator and gathers the lines of a multi-line
 * reply into one SmtpReply. ExpectCode compares that reply with a wanted code, and AsError turns a
 * mismatch into an error.
 */
#include "alert/internal/smtp_reply.h"

#include <fmt/format.h>

#include "common/format.h"

namespace orvitane::alert {

namespace {

// Far above the 512 characters that SMTP allows, but a server cannot make us hoard memory.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxLines = 1000;

Error badReply(std::string_view line) {
  return Error(fmt::format("ungültige Antwort des Servers: {}", Quote(line.substr(0, 200))));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string SmtpReply::Text() const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ' ';
    out += lines[i];
  }
  return out;
}

Error SmtpReply::AsError() const {
  std::string text = Text();
  return Error(text.empty() ? fmt::format("{:03d}", code) : fmt::format("{:03d} {}", code, text));
}

Error ExpectCode(const SmtpReply& reply, int want) {
  // A want of 100 or more must match exactly; a smaller want is a class: want 25 accepts 250 to
  // 259, since 257 / 10 == 25.
  bool match = want >= 100 ? reply.code == want : reply.code / 10 == want;
  return match ? Error() : reply.AsError();
}

Result<std::string> ReplyReader::readLine() {
  for (;;) {
    size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked only when no LF is buffered, so an endless line fails here; erasing the consumed
    // part first keeps old lines out of buf_.
    if (buf_.size() - pos_ > kMaxLine) return Error("Antwortzeile des Servers zu lang");
    buf_.erase(0, pos_);
    pos_ = 0;
    char chunk[4096];
    auto got = source_(chunk, sizeof chunk);
    if (!got.ok()) return got.error();
    buf_.append(chunk, *got);
  }
}

Result<SmtpReply> ReplyReader::Read() {
  SmtpReply reply;
  for (;;) {
    auto line = readLine();
    if (!line.ok()) return line.error();
    const std::string& l = *line;
    // "ddd", "ddd text" or "ddd-text"; every line of one reply carries the same code.
    if (l.size() < 3 || !isDigit(l[0]) || !isDigit(l[1]) || !isDigit(l[2]) || l[0] == '0' ||
        (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
      return badReply(l);
    }
    int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    if (!reply.lines.empty() && code != reply.code) return badReply(l);
    reply.code = code;
    reply.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
    // "250 OK" or a bare "250" ends the reply; "250-…" means more lines follow.
    if (l.size() == 3 || l[3] == ' ') return reply;
    if (reply.lines.size() >= kMaxLines) return Error("Antwort des Servers zu lang");
  }
}

}  // namespace orvitane::alert
