// Reading request bodies inside handlers. Every body is read to its end (or drained), so
// that the connection can carry the next request; a body that cannot be read to its end is
// cut off and the connection closes after the answer. Bodies are bounded before reading:
// beyond kMaxDrainBytes nothing more is read.
// Call only on the thread that serves the request.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

namespace orvitane::server {

// The most a body may send before the server stops reading it (it is then cut off).
inline constexpr uint64_t kMaxDrainBytes = 64ull << 20;

enum class BodyKind { kNone, kLength, kChunked };

struct DeclaredBody {
  BodyKind kind = BodyKind::kNone;
  uint64_t length = 0;  // for kLength
};

// What the request says about its body. A request with neither a length nor chunked
// transfer has none; an unknown transfer coding counts as none and closes the connection.
DeclaredBody Declared(const httplib::Request& req);

struct BodyRead {
  std::string data;   // the first bytes, at most `keep`
  uint64_t size = 0;  // all bytes the body delivered
  bool complete = true;  // false: broken, cut off or not readable
};

// Reads the whole body, keeping its first `keep` bytes. A multipart body is drained and
// stands as "--" (the start of its raw form), since only its parts can be read.
BodyRead ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t keep);

// Reads a multipart body part by part; false when the form is broken or the body was cut
// off. The callbacks must not return false (a stop would leave the body half read).
bool ReadMultipart(const httplib::Request& req, const httplib::ContentReader& reader,
                   const httplib::MultipartContentHeader& onPart,
                   const httplib::ContentReceiver& onData);

// No further request on this connection after the current answer.
void CloseAfterAnswer();
// Tells the client, in the answer's headers, when the connection closes after it.
void AnnounceClose(httplib::Response& res);

}  // namespace orvitane::server
