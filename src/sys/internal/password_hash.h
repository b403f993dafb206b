// The system calls behind sys/password_hash.h, one per platform file. The shared file checks
// the arguments before it calls them. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvitane::sys {

// n >= 1 bytes from the system's cryptographic generator.
Result<std::string> systemRandomBytes(size_t n);

// PBKDF2-HMAC-SHA-256; iterations >= 1, 1 <= length, and every size within an int.
Result<std::string> systemPbkdf2Sha256(std::string_view secret, std::string_view salt,
                                       uint32_t iterations, size_t length);

}  // namespace orvitane::sys
