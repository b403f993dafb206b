// Reading request bodies inside handlers. A handler reads what it needs; whatever it leaves
// is read and dropped by the connection after the handler (or the connection closes), so
// the handlers need not drain.
// Call only on the thread that handles the request.
#pragma once

#include <cstdint>
#include <string>

#include "server/http_message.h"

namespace orvitane::server {

struct BodyRead {
  std::string data;      // the first bytes, at most `keep`
  uint64_t size = 0;     // the bytes read: all of the body, or keep + 1 when it is longer
  bool complete = true;  // false: cut off or broken
  Error error;           // why, when not complete
};

// Reads the body up to its end, keeping its first `keep` bytes; stops one byte past `keep`,
// which says that the body is longer.
BodyRead ReadBody(BodyReader& body, size_t keep);

}  // namespace orvitane::server
