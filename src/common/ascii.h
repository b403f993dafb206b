// Letter case and blanks of protocol text (header names, schemes, cookie pairs), which
// compare in ASCII only, whatever the bytes beyond it.
// Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <string_view>

namespace orvitane {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Equal texts when ASCII letters compare without regard to case.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// The text without spaces and tabs at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace orvitane
