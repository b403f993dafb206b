/*
 * Reads a body until it ends, fails or passes keep bytes, keeping its first keep bytes.
 */
#include "server/internal/request_body.h"

#include <algorithm>
#include <array>

namespace orvitane::server {

BodyRead ReadBody(BodyReader& body, size_t keep) {
  BodyRead out;
  std::array<char, 16 << 10> buf;
  while (out.size <= keep) {
    Result<size_t> n = body.Read(buf);
    if (!n.ok()) {
      out.complete = false;
      out.error = n.error();
      break;
    }
    if (*n == 0) break;
    if (out.data.size() < keep) out.data.append(buf.data(), std::min(*n, keep - out.data.size()));
    out.size += *n;
  }
  // size is capped at keep + 1, which is just enough for callers to tell that the body was too
  // large.
  out.size = std::min<uint64_t>(out.size, keep + 1);
  return out;
}

}  // namespace orvitane::server
