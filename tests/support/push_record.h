// The requests that tests/alert/push_server.py records, one JSON object per line, read back:
// the body travels as hex so that any bytes survive the record.
#pragma once

#include <string>

#include "common/json.h"

namespace orvitane::testsupport {

inline std::string PushBodyOf(const Json& request) {
  const std::string hex = request["body_hex"];
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace orvitane::testsupport
