// Small text helpers of the configuration module. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::config {

// s without leading and trailing Unicode white space (tab, LF, VT, FF, CR, blank, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// The host name from the system's answer: the name as reported, or "slave-1" when the
// query failed or gave an empty name.
std::string HostnameFrom(const Result<std::string>& queried);

}  // namespace orvitane::config
