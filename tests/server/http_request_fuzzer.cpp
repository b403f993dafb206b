// libFuzzer target for the connection: whole requests (heads, bodies, trailers, several in a
// row) go through the code that serves a connection, over memory in pieces of a size the
// input chooses. Nothing may throw out of it or crash; every byte written must belong to an
// answer; a handler never reads more body than the client sent.
//
// Input: one byte for the piece size, one for what the handler does, then the client's bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "server/memory_channel.h"
#include "server/internal/exchange.h"

namespace {

using orvitane::Result;
using orvitane::server::ConnectionLimits;
using orvitane::server::Request;
using orvitane::server::Response;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t piece = (size_t{1} << (data[0] % 16)) + data[0] / 16;
  uint8_t mode = data[1];
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  size_t bodyRead = 0;
  auto handler = [&](const Request& req, Response& res) {
    // The low bits: read no body, some of it, or all of it; bit 2: throw.
    size_t want = mode % 3 == 0 ? 0 : mode % 3 == 1 ? 100 : SIZE_MAX;
    std::array<char, 4096> buf;
    size_t got = 0;
    while (got < want) {
      Result<size_t> n = req.body->Read(buf);
      if (!n.ok() || *n == 0) break;
      got += *n;
    }
    bodyRead += got;
    if (mode & 4) throw std::runtime_error("handler failed");
    res.headers.Set("Content-Type", "text/plain");
    res.body.assign(req.path.substr(0, 64));
  };

  ConnectionLimits limits;
  limits.headerBytes = 256 << 10;
  limits.maxDrainBytes = 1 << 20;
  int failures = 0;
  orvitane::server::testing::MemoryChannel channel(input, piece);
  orvitane::server::ServeConnection(channel, handler, limits,
                                    [&](std::string_view) { ++failures; });

  // Whatever a client sends is answered or refused; no failure may reach the outermost frame.
  if (failures > 0) std::abort();
  if (bodyRead > input.size()) std::abort();
  const std::string& out = channel.output();
  if (!out.empty() && out.rfind("HTTP/1.", 0) != 0) std::abort();
  return 0;
}
