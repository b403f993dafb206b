// Prepares a received datagram for the strict JSON parser so that decoding is as tolerant as
// the peers expect: invalid UTF-8 reads as U+FFFD, an escaped lone surrogate reads as U+FFFD,
// and a number too large for a double (legal JSON, e.g. 1e400 under an unknown key) does not
// stop the parse. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvitane::protocol {

// Returns false when `in` can be parsed as it is; otherwise writes the repaired text to *out
// and returns true. Syntax errors are left for the parser to report.
bool MakeTolerantText(std::string_view in, std::string* out);

}  // namespace orvitane::protocol
