/*
 * Streams multipart/form-data bodies. FormBoundary takes the boundary from a Content-Type value.
 * MultipartReader accepts the body in chunks of any size through Feed, appends them to pending_,
 * and runs step until it makes no more progress. step is a state machine. In the preamble and data
 * states it scans for "\r\n--boundary" and passes part bytes to onData. After a delimiter it looks
 * for the closing "--" or the end of the line. It then collects header lines up to an empty one
 * and calls onPart. Finish fails a form that never reached its closing delimiter.
 */
#include "server/internal/multipart.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace orvitane::server {

namespace {

// Longer boundaries than any client sends (70 is the standard's limit) are refused, so that
// the bytes held back while looking for one stay few.
constexpr size_t kMaxBoundary = 200;
// The most transport padding accepted after a boundary.
constexpr size_t kMaxPadding = 1024;

struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;  // keys in lower case

  // This returns the first match. An absent key and an empty value both give an empty view.
  std::string_view param(std::string_view key) const {
    for (const auto& [k, v] : params) {
      if (k == key) return v;
    }
    return {};
  }
};

// "type; key=value; key=\"quoted \\\" value\"", as Content-Type and Content-Disposition
// write it.
MediaType parseMediaType(std::string_view s) {
  MediaType out;
  // With no ';', i is npos, the whole text is the type, and the loop is skipped.
  size_t i = s.find(';');
  out.type = std::string(TrimBlanks(s.substr(0, i)));
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ';' || s[i] == ' ' || s[i] == '\t')) ++i;
    size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    std::string key;
    // Keys are lowered here, so lookups with lower-case names match a key written in any case.
    for (char c : TrimBlanks(s.substr(keyStart, i - keyStart))) key.push_back(AsciiLower(c));
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i < s.size() && s[i] == '"') {
        for (++i; i < s.size() && s[i] != '"'; ++i) {
          // A backslash makes the next character literal, e.g. "a\"b" yields a"b. A lone backslash
          // at the very end is kept as it is.
          if (s[i] == '\\' && i + 1 < s.size()) ++i;
          value.push_back(s[i]);
        }
        // A quote that is never closed runs the value to the end of the text.
        if (i < s.size()) ++i;  // the closing quote
      } else {
        size_t start = i;
        while (i < s.size() && s[i] != ';') ++i;
        value = std::string(TrimBlanks(s.substr(start, i - start)));
      }
    }
    // A parameter without '=' keeps an empty value. An empty key, as in "; =x", is dropped.
    if (!key.empty()) out.params.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace

Result<std::string> FormBoundary(std::string_view contentType) {
  MediaType mt = parseMediaType(contentType);
  // The media type is compared without regard to ASCII case.
  if (!EqualFoldAscii(mt.type, "multipart/form-data")) return Error(std::string(kErrNotMultipart));
  std::string_view boundary = mt.param("boundary");
  // An absent boundary and "boundary=" are refused alike.
  if (boundary.empty()) return Error(std::string(kErrNoBoundary));
  if (boundary.size() > kMaxBoundary) return Error("multipart: boundary too long");
  return std::string(boundary);
}

MultipartReader::MultipartReader(std::string_view boundary, Callbacks callbacks,
                                 size_t maxHeaderBytes)
    : delimiter_("\r\n--" + std::string(boundary)),
      callbacks_(std::move(callbacks)),
      maxHeaderBytes_(maxHeaderBytes),
      // The first boundary may open the body without a line break before it.
      pending_("\r\n") {}

Error MultipartReader::Feed(std::string_view bytes) {
  // Once the form has ended or failed, further bytes are dropped and the stored result is returned
  // again.
  if (state_ == State::kFailed || state_ == State::kDone) return err_;  // after the end: ignored
  pending_.append(bytes);
  // step returns true only when it consumed something and changed state, so this loop ends once
  // pending_ cannot advance.
  while (step()) {
  }
  return err_;
}

Error MultipartReader::Finish() {
  if (state_ == State::kFailed) return err_;
  // The body ended before the closing "--boundary--" was seen.
  if (state_ != State::kDone) {
    fail(std::string(kErrBrokenForm));
    return err_;
  }
  return Error();
}

bool MultipartReader::fail(std::string message) {
  state_ = State::kFailed;
  err_ = Error(std::move(message));
  // Clearing pending_ frees any buffered bytes and stops Feed from scanning them again.
  pending_.clear();
  return false;
}

// Returns npos when no delimiter is buffered. Otherwise it returns the position, and complete
// tells whether the bytes after it already show it to be a real delimiter.
size_t MultipartReader::findDelimiter(bool& complete) const {
  for (size_t from = 0;;) {
    size_t pos = pending_.find(delimiter_, from);
    if (pos == std::string::npos) return pos;
    size_t after = pos + delimiter_.size();
    // The match touches the end of the buffer, so the next bytes decide. The caller keeps it back.
    if (after >= pending_.size()) {
      complete = false;
      return pos;
    }
    // "--boundary" is a delimiter only when its line ends there (after optional padding)
    // or "--" closes the form; otherwise it is content that merely begins like one.
    char c = pending_[after];
    if (c == '-') {
      if (after + 1 >= pending_.size()) {
        complete = false;
        return pos;
      }
      if (pending_[after + 1] == '-') {
        complete = true;
        return pos;
      }
    } else if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
      complete = true;
      return pos;
    }
    // The search resumes one byte later, so a match that turned out to be content cannot hide a
    // real delimiter overlapping it.
    from = pos + 1;
  }
}

bool MultipartReader::step() {
  switch (state_) {
    case State::kPreamble:
    case State::kData: {
      bool complete = false;
      size_t pos = findDelimiter(complete);
      size_t give = pos;
      if (pos == std::string::npos) {
        // The end may hold the beginning of a delimiter: keep it back.
        give = pending_.size() > delimiter_.size() ? pending_.size() - delimiter_.size() : 0;
      }
      // Preamble bytes are consumed without being passed on.
      if (state_ == State::kData && give > 0) {
        callbacks_.onData(std::string_view(pending_).substr(0, give));
      }
      // Bytes before an undecided delimiter are still delivered. The delimiter itself stays in
      // pending_ until more bytes arrive.
      if (pos == std::string::npos || !complete) {
        pending_.erase(0, give);
        return false;
      }
      pending_.erase(0, pos + delimiter_.size());
      state_ = State::kAfterDelimiter;
      return true;
    }
    case State::kAfterDelimiter: {
      if (pending_.size() < 2) return false;
      // A "--" right after the delimiter closes the form.
      if (pending_[0] == '-' && pending_[1] == '-') {
        state_ = State::kDone;  // what follows the closing delimiter is ignored
        pending_.clear();
        return false;
      }
      size_t eol = pending_.find("\r\n");
      std::string_view padding = std::string_view(pending_).substr(0, eol);
      // While no CRLF has arrived yet, a trailing '\r' is allowed, since it may be the first half
      // of one.
      if (padding.find_first_not_of(eol == std::string::npos ? " \t\r" : " \t") !=
          std::string_view::npos) {
        return fail("multipart: boundary is followed by unexpected characters");
      }
      if (eol == std::string::npos) {
        // This bounds how many bytes are held while waiting for the line to end.
        if (pending_.size() > kMaxPadding) return fail("multipart: boundary line too long");
        return false;
      }
      pending_.erase(0, eol + 2);
      state_ = State::kHeaders;
      // The per-part state is reset so nothing from the previous part's headers carries over.
      part_ = PartHeader{};
      disposition_.clear();
      continued_ = nullptr;
      headerBytes_ = 0;
      return true;
    }
    case State::kHeaders: {
      size_t eol = pending_.find("\r\n");
      // The count covers every header line of the part, with their CRLFs, plus an unfinished line.
      // A header line that never ends therefore still trips the limit.
      size_t used = headerBytes_ + (eol == std::string::npos ? pending_.size() : eol + 2);
      if (used > maxHeaderBytes_) return fail("multipart: message too large");
      if (eol == std::string::npos) return false;
      headerBytes_ = used;
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 2);
      // An empty line ends the headers and is not passed to headerLine, which relies on
      // line.front().
      if (!line.empty()) return headerLine(line);
      // Content-Disposition is parsed only after all the lines, so folded continuations are
      // included.
      MediaType disposition = parseMediaType(disposition_);
      part_.name = std::string(disposition.param("name"));
      part_.filename = std::string(disposition.param("filename"));
      state_ = State::kData;
      callbacks_.onPart(part_);
      return true;
    }
    case State::kDone:
    case State::kFailed:
      return false;
  }
  return false;
}

bool MultipartReader::headerLine(std::string_view line) {
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the previous header.
    if (continued_ == nullptr) return fail("malformed MIME header: continuation without header");
    continued_->push_back(' ');
    continued_->append(TrimBlanks(line));
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return fail("malformed MIME header line: " + std::string(line));
  }
  std::string_view name = TrimBlanks(line.substr(0, colon));
  std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (EqualFoldAscii(name, "Content-Disposition")) {
    disposition_ = std::string(value);
    continued_ = &disposition_;
  } else if (EqualFoldAscii(name, "Content-Type")) {
    part_.contentType = std::string(value);
    continued_ = &part_.contentType;
  } else {
    // Other headers are not reported. They are kept only so that a folded continuation line has a
    // header to join.
    other_ = std::string(value);
    continued_ = &other_;
  }
  return true;
}

}  // namespace orvitane::server
