// Minimal UTF-8 helpers shared by the JSON writers and the quoting of texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orvitane {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the code point at s[i]: {rune, length}. An invalid or truncated sequence
// (overlong forms, surrogates, values above U+10FFFF) gives {kRuneError, 1}.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i);

// Appends the UTF-8 form of r.
void AppendRune(std::string& out, char32_t r);

// s with every invalid byte sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// A JSON string literal for s: standard escapes, <, > and & as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD. This is the one JSON text
// form the program writes (wire, config file, API answers).
std::string JsonQuote(std::string_view s);

}  // namespace orvitane
