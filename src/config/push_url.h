// Push target URLs: which ones are accepted, the form in which they are shown without their
// secret parts, and how that form, sent back by the page, finds the stored URL again.
// A push URL usually carries a token in its path or query, so no message here repeats it.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"

namespace orvitane::config {

// What a request to a push URL needs.
struct PushUrl {
  bool tls = false;        // https
  std::string host;        // for connecting and for the certificate: an IPv6 address unbracketed
  uint16_t port = 0;       // as written, else 80 or 443
  std::string hostHeader;  // the Host header: the host as written, with its port when one was written
  std::string target;      // path and query, at least "/"; a fragment is dropped
};

// An http:// or https:// URL with a host, an optional port, path and query; no user
// name or password before the host, only printable ASCII. The error names at most the scheme.
Result<PushUrl> ParsePushUrl(std::string_view url);

// The host of a URL with its port when one was written ("ntfy.example.org",
// "127.0.0.1:8080", "[::1]:8080"), as log lines and messages name a target; never a user
// name, path or query. Text without "://" gives "…".
std::string PushUrlHost(std::string_view url);

// The URL as shown: scheme, "://", PushUrlHost and "/…", e.g. "https://ntfy.example.org/…".
// Text that is no URL at all shows as "…".
std::string MaskPushUrl(std::string_view url);

// The shown forms of a list of targets, in its order. Targets that would look the same get a
// number from the second on ("https://ntfy.example.org/… (2)"), so that every shown form
// names one stored URL.
std::vector<std::string> MaskPushUrls(const std::vector<PushTarget>& targets);

// True when the text is a shown form: it holds the ellipsis, which a valid URL cannot.
bool IsMaskedPushUrl(std::string_view url);

// The stored URL that a shown form names, or why there is none (without a target number).
Result<std::string> StoredPushUrl(std::string_view mask, const std::vector<PushTarget>& stored);

// Puts back the stored URL wherever `targets` holds a shown form of one of `stored`; a shown
// form that names none is refused ("ungültiges Push-Ziel N: ...").
Error ResolveMaskedPush(std::vector<PushTarget>& targets, const std::vector<PushTarget>& stored);

// Why a target cannot be used (its URL, then its format), or no error. The message names
// neither the URL nor the target's number; callers add the number.
Error CheckPushTarget(const PushTarget& target);

}  // namespace orvitane::config
