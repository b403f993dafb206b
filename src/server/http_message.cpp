/*
 * Implements the header list, the in-memory request body, the protective answer headers and the
 * parsing of request targets. Headers keeps its fields in a vector that is searched linearly by
 * name, ignoring letter case. ParseAbsoluteTarget splits a proxy-style target into its authority
 * and its origin form, and TargetPath takes the path part of a target and decodes its escapes.
 */
#include "server/http_message.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"

namespace orvitane::server {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The returned view points into the stored value. A later Add or Set can reallocate or erase that
// storage, which would leave the view dangling.
std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFoldAscii(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

size_t Headers::Count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(fields_.begin(), fields_.end(),
                                           [&](const auto& f) { return EqualFoldAscii(f.first, name); }));
}

// All earlier values are removed first, so the field ends up once, at the end of the list.
void Headers::Set(std::string_view name, std::string_view value) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFoldAscii(f.first, name); });
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

// n is capped by what is left, so pos_ never passes data_.size(). Once the data is used up, every
// call returns 0.
Result<size_t> StringBody::Read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void SetProtectiveHeaders(Response& res) {
  res.headers.Set("Cache-Control", "no-store");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.headers.Set("X-Frame-Options", "DENY");
  res.headers.Set("Referrer-Policy", "no-referrer");
}

std::optional<AbsoluteTarget> ParseAbsoluteTarget(std::string_view target) {
  size_t colon = target.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = target.substr(0, colon);
  if (!EqualFoldAscii(scheme, "http") && !EqualFoldAscii(scheme, "https")) return std::nullopt;
  std::string_view rest = target.substr(colon + 3);
  // Whichever of '/' and '?' comes first ends the authority. If neither occurs, end stays npos.
  size_t end = std::min(rest.find('/'), rest.find('?'));
  AbsoluteTarget out;
  out.authority = std::string(rest.substr(0, end));
  if (end == std::string_view::npos) {
    out.originForm = "/";
  } else {
    out.originForm = rest[end] == '?' ? "/" : "";
    out.originForm += rest.substr(end);
  }
  return out;
}

std::string TargetPath(std::string_view target) {
  std::string_view raw = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // "/a%20b?c" becomes "/a b". In "%zz" or a trailing "%4" the escape is broken, so its
    // characters are copied unchanged.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int hi = hexValue(raw[i + 1]);
      int lo = hexValue(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

}  // namespace orvitane::server
