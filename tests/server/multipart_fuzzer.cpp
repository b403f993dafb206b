// libFuzzer target for the multipart reader: any body, cut into pieces at sizes the input
// chooses, must be read without crashing, and never hands out more content than it was fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/internal/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the piece size, the second the boundary's length.
  size_t piece = static_cast<size_t>(data[0] % 64) + 1;
  size_t boundaryLen = static_cast<size_t>(data[1] % 8) + 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (rest.size() < boundaryLen) return 0;
  std::string_view boundary = rest.substr(0, boundaryLen);
  std::string_view body = rest.substr(boundaryLen);

  (void)orvitane::server::FormBoundary(body.substr(0, 120));

  size_t handedOut = 0;
  orvitane::server::MultipartReader reader(
      boundary,
      {.onPart = [](const orvitane::server::PartHeader&) {},
       .onData = [&](std::string_view d) { handedOut += d.size(); }},
      /*maxHeaderBytes=*/512);
  for (size_t i = 0; i < body.size(); i += piece) {
    if (!reader.Feed(body.substr(i, piece)).ok()) break;
  }
  (void)reader.Finish();
  if (handedOut > body.size()) std::abort();
  return 0;
}
