// A streaming reader of multipart/form-data bodies: the body is fed in pieces as it arrives
// and each part's header and content are handed out at once, so that no more than one piece
// (plus a boundary's length) is ever held, whatever the size of a part.
// Not thread-safe: one reader per body, used by one thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::server {

inline constexpr std::string_view kErrNotMultipart = "request Content-Type isn't multipart/form-data";
inline constexpr std::string_view kErrNoBoundary = "no multipart boundary param in Content-Type";
inline constexpr std::string_view kErrBrokenForm = "multipart: NextPart: EOF";

// The boundary of a multipart/form-data content type; kErrNotMultipart or kErrNoBoundary.
Result<std::string> FormBoundary(std::string_view contentType);

struct PartHeader {
  std::string name;         // Content-Disposition's name
  std::string filename;     // Content-Disposition's filename; empty for a plain field
  std::string contentType;  // empty when not given
};

class MultipartReader {
 public:
  struct Callbacks {
    std::function<void(const PartHeader&)> onPart;  // a part begins
    std::function<void(std::string_view)> onData;   // the next bytes of the current part
  };

  // The header block of one part may take at most maxHeaderBytes.
  MultipartReader(std::string_view boundary, Callbacks callbacks,
                  size_t maxHeaderBytes = 16 << 10);

  // Takes the next bytes of the body. After an error the reader stays failed.
  Error Feed(std::string_view bytes);
  // The body has ended: kErrBrokenForm unless the closing boundary was read.
  Error Finish();

 private:
  enum class State { kPreamble, kAfterDelimiter, kHeaders, kData, kDone, kFailed };

  // One step on the buffered bytes; false when more bytes are needed.
  bool step();
  // Where the next delimiter begins in pending_ (npos: none yet); `complete` tells whether
  // the byte after it is already there to confirm it.
  size_t findDelimiter(bool& complete) const;
  bool headerLine(std::string_view line);
  bool fail(std::string message);

  const std::string delimiter_;  // CR LF "--" boundary
  const Callbacks callbacks_;
  const size_t maxHeaderBytes_;
  State state_ = State::kPreamble;
  std::string pending_;  // bytes not yet handed out
  size_t headerBytes_ = 0;
  PartHeader part_;
  std::string disposition_;  // the raw Content-Disposition of the part being read
  std::string other_;        // the value of the last header that is not needed
  std::string* continued_ = nullptr;  // the value a folded header line continues
  Error err_;
};

}  // namespace orvitane::server
