// Standard base64 (RFC 4648, with padding), for the sealed password and SMTP AUTH.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvitane {

std::string Base64Encode(std::string_view raw);
// The bytes of a padded base64 text; nullopt for anything else (wrong length, a character
// outside the alphabet, padding in the middle).
std::optional<std::string> Base64Decode(std::string_view text);

// Overwrites memory that held a secret, in a way the compiler does not drop.
void SecureWipe(std::string& s);

}  // namespace orvitane
