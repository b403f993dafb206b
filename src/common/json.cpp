#include "common/json.h"

namespace orvitane {

std::string DumpJson(const Json& j, int indent) {
  std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
  // These characters only ever occur inside texts of the output, so a plain scan suffices.
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool JsonKeyMatches(std::string_view key, std::string_view field) {
  size_t i = 0;
  size_t j = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  while (i < key.size() && j < field.size()) {
    // Kelvin sign (E2 84 AA) folds to k, long s (C5 BF) to s.
    if (key.compare(i, 3, "\xe2\x84\xaa") == 0 && lower(field[j]) == 'k') {
      i += 3, ++j;
      continue;
    }
    if (key.compare(i, 2, "\xc5\xbf") == 0 && lower(field[j]) == 's') {
      i += 2, ++j;
      continue;
    }
    if (lower(key[i]) != lower(field[j])) return false;
    ++i, ++j;
  }
  return i == key.size() && j == field.size();
}

}  // namespace orvitane
