// The JSON conventions of the program: compact output (two-blank indentation only for the
// configuration file) with <, > and & escaped inside texts, and the tolerant key matching
// used when reading (case-insensitive, exact match preferred).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvitane {

using Json = nlohmann::ordered_json;  // keeps keys in the order written

// Serialises j; indent < 0 gives the compact form. Texts escape <, >, &, U+2028 and U+2029;
// invalid UTF-8 is replaced by U+FFFD.
std::string DumpJson(const Json& j, int indent = -1);

// True when the JSON key `key` names the field `field` without regard to case (ASCII letters,
// plus the Kelvin sign and the long s, which fold to k and s).
bool JsonKeyMatches(std::string_view key, std::string_view field);

}  // namespace orvitane
