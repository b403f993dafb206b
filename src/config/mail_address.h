// Parser for one RFC 5322 address: a bare address (local@domain), or a display name (atoms or
// a quoted string, comments allowed) with the bare address in angle brackets, or <local@domain>.
// Groups, lists of addresses and anything after the address are refused.
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::config {

// The bare address (local@domain) of the single address in text; the display name is
// dropped. A local part that is not a dot-atom comes back as a quoted string, so the result
// can be used as an SMTP path as it is. Errors carry a short German message.
Result<std::string> ParseAddress(std::string_view text);

}  // namespace orvitane::config
