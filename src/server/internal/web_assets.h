// The page files (index.html, style.css, app.js and the script modules it imports), compiled into
// the program at build time.
#pragma once

#include <string_view>
#include <vector>

namespace orvitane::web {

struct Asset {
  std::string_view name;  // file name without folder, e.g. "index.html"
  std::string_view data;
};

// Every embedded file, sorted by name. Immutable; safe from any thread.
const std::vector<Asset>& Assets();

}  // namespace orvitane::web
