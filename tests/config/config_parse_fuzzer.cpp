// Fuzzes the two readers of outside text: the configuration JSON and the mail address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "config/mail_address.h"

using orvitane::config::Config;
using orvitane::config::StringList;

namespace {

// Empty and absent disabled lists are written alike (left out), so they read back absent.
void forgetEmptyDisabled(Config& c) {
  if (c.Master.DisabledAlerts.empty()) c.Master.DisabledAlerts = StringList();
  if (c.Master.DisabledSlaves.empty()) c.Master.DisabledSlaves = StringList();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto addr = orvitane::config::ParseAddress(text);
  if (addr.ok()) {
    // The bare address is itself one address and parses to itself.
    auto again = orvitane::config::ParseAddress(*addr);
    if (!again.ok() || *again != *addr) std::abort();
  }

  Config c;
  if (orvitane::config::DecodeJson(text, c, size % 2 == 0).ok()) {
    // What was read is written and read back unchanged.
    Config back;
    if (!orvitane::config::DecodeJson(orvitane::config::EncodeFile(c), back).ok()) std::abort();
    forgetEmptyDisabled(c);
    forgetEmptyDisabled(back);
    if (!(back == c)) std::abort();
    c.Normalize();
    (void)c.Validate();
    (void)c.Timeout();
  }
  return 0;
}
