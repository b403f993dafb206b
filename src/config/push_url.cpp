/*
 * Parses push target URLs into the parts a sender needs (TLS flag, host, port, Host header,
 * request target) and masks them for display, so that tokens in a path or query never show. A mask
 * keeps only the scheme and authority and ends in an ellipsis, and targets sharing a mask are
 * numbered by their order in the list. A masked URL sent back is resolved by recomputing the masks
 * of the stored list and taking the URL at the matching position, so this only works while the
 * stored list keeps the order the masks were shown in. CheckPushTarget runs the URL parser, then
 * the format check.
 */
#include "config/push_url.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <utility>

#include "common/format.h"

namespace orvitane::config {

namespace {

// A single non-ASCII character. ParsePushUrl refuses every byte at or above 0x7f, so a URL
// containing it can only be a mask, which is what IsMaskedPushUrl relies on.
constexpr std::string_view kEllipsis = "\u2026";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool ipv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// The authority of a URL with a scheme: from "://" up to the first "/", "?" or "#".
std::string_view authorityOf(std::string_view url, size_t schemeEnd) {
  std::string_view rest = url.substr(schemeEnd + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// An empty text, trailing characters ("80a") or a value outside 1..65535 (including "0") are all
// refused with the same message.
Error parsePort(std::string_view text, uint16_t& port) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > 65535) {
    return Error("Port muss zwischen 1 und 65535 liegen");
  }
  port = static_cast<uint16_t>(value);
  return Error();
}

}  // namespace

Result<PushUrl> ParsePushUrl(std::string_view url) {
  if (url.empty()) return Error("Adresse fehlt");
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    // Space, control bytes, DEL and all non-ASCII bytes are refused, so anything else must arrive
    // percent-encoded.
    if (b <= 0x20 || b >= 0x7f) {
      return Error("Adresse darf nur druckbare ASCII-Zeichen enthalten (andere bitte %-kodiert)");
    }
  }
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) {
    return Error("Adresse muss mit http:// oder https:// beginnen");
  }
  const std::string scheme = lowered(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") {
    return Error(fmt::format("nur http- und https-Adressen sind erlaubt (nicht {})", Quoted(scheme)));
  }
  PushUrl out;
  out.tls = scheme == "https";
  const std::string_view authority = authorityOf(url, schemeEnd);
  if (authority.find('@') != std::string_view::npos) {
    return Error("Zugangsdaten vor dem Host (name:passwort@) werden nicht unterstützt");
  }
  std::string_view portText;
  bool hasPort = false;
  // The host of a bracketed IPv6 literal is stored without brackets: "[::1]:8080" gives host "::1"
  // and port 8080.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("ungültiger Host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("ungültiger Host");
      hasPort = true;
      portText = after.substr(1);
    }
    if (out.host.empty()) return Error("Host fehlt");
    for (char c : out.host) {
      if (!ipv6Char(c)) return Error("ungültiger Host");
    }
  } else {
    // Splits at the first colon. "h:" sets hasPort with an empty port text, which parsePort then
    // refuses.
    const size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) return Error("Host fehlt");
    for (char c : out.host) {
      if (!nameChar(c)) return Error("ungültiger Host");
    }
  }
  out.port = out.tls ? 443 : 80;
  if (hasPort) RETURN_IF_ERROR(parsePort(portText, out.port));
  // The whole authority as written, including brackets and any port.
  out.hostHeader = std::string(authority);

  std::string_view rest = url.substr(schemeEnd + 3 + authority.size());
  rest = rest.substr(0, rest.find('#'));
  if (!rest.starts_with('/')) out.target.push_back('/');
  out.target.append(rest);
  return out;
}

// Does not validate. Drops any user info up to the last "@" but keeps the port, and returns the
// ellipsis alone when there is no "://".
std::string PushUrlHost(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(kEllipsis);
  std::string_view authority = authorityOf(url, schemeEnd);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return std::string(authority);
}

std::string MaskPushUrl(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(kEllipsis);
  return fmt::format("{}://{}/{}", url.substr(0, schemeEnd), PushUrlHost(url), kEllipsis);
}

std::vector<std::string> MaskPushUrls(const std::vector<PushTarget>& targets) {
  std::vector<std::string> out;
  std::map<std::string, int> seen;
  for (const PushTarget& t : targets) {
    std::string mask = MaskPushUrl(t.Url);
    // Counts each mask as it is met, so the second target with the same mask gets "mask (2)".
    int n = ++seen[mask];
    out.push_back(n == 1 ? mask : fmt::format("{} ({})", mask, n));
  }
  return out;
}

bool IsMaskedPushUrl(std::string_view url) { return url.find(kEllipsis) != std::string_view::npos; }

// A match needs the exact text, numbered suffix included, and the position is taken from the
// stored list's current order.
Result<std::string> StoredPushUrl(std::string_view mask, const std::vector<PushTarget>& stored) {
  const std::vector<std::string> masks = MaskPushUrls(stored);
  for (size_t j = 0; j < masks.size(); ++j) {
    if (masks[j] == mask) return stored[j].Url;
  }
  return Error(fmt::format(
      "{} ist keine gespeicherte Adresse, bitte die vollständige Adresse eingeben", Quoted(mask)));
}

// Only URLs holding the ellipsis are replaced. The loop stops at the first mask that cannot be
// resolved, and the error names that target by its 1-based number while the earlier ones have
// already been replaced.
Error ResolveMaskedPush(std::vector<PushTarget>& targets, const std::vector<PushTarget>& stored) {
  for (size_t i = 0; i < targets.size(); ++i) {
    std::string& url = targets[i].Url;
    if (!IsMaskedPushUrl(url)) continue;
    Result<std::string> found = StoredPushUrl(url, stored);
    if (!found.ok()) return Error(fmt::format("ungültiges Push-Ziel {}: {}", i + 1, found.error()));
    url = std::move(found).value();
  }
  return Error();
}

Error CheckPushTarget(const PushTarget& target) {
  if (Result<PushUrl> url = ParsePushUrl(target.Url); !url.ok()) return url.error();
  // The format must match one of the three names exactly, with case counting.
  if (target.Format != kPushJson && target.Format != kPushChat && target.Format != kPushNtfy) {
    return Error(fmt::format("unbekanntes Format {} (erwartet: json, chat oder ntfy)",
                             Quoted(target.Format)));
  }
  return Error();
}

}  // namespace orvitane::config
