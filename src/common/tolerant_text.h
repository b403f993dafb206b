// Prepares JSON text (a received datagram, the configuration file, a request body) for the
// strict JSON parser so that reading is as tolerant as the format: invalid UTF-8 reads as
// U+FFFD, an escaped lone surrogate reads as U+FFFD, and a number too large for a double
// (legal JSON, e.g. 1e400 under an unknown key) does not stop the parse.
// Pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace orvitane {

// Returns false when `in` can be parsed as it is; otherwise writes the repaired text to *out
// and returns true. Syntax errors are left for the parser to report.
// When replaced is given, it receives the original literal of every number that was replaced,
// keyed by the number's position among all numbers of the text (0 for the first), so that a
// message can still quote it.
bool MakeTolerantText(std::string_view in, std::string* out,
                      std::map<size_t, std::string>* replaced = nullptr);

}  // namespace orvitane
