// Feeds arbitrary datagrams to Decode; a message that decodes must survive a round trip
// through Encode unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvitane::protocol::Decode;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto got = Decode(in);
  if (!got.ok()) {
    if (got.error().message().empty()) std::abort();
    return 0;
  }
  const auto& m = got.value();
  if (m.Type != "heartbeat" && m.Type != "ack") std::abort();
  std::string wire = m.Encode();
  // Long texts may make the re-encoded form exceed the datagram limit.
  if (wire.size() > orvitane::protocol::kMaxPacketSize) return 0;
  auto again = Decode(wire);
  if (!again.ok() || !(again.value() == m)) std::abort();
  return 0;
}
