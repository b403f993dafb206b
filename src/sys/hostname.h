// This machine's host name as the system reports it.
// Safe from any thread.
#pragma once

#include <string>

#include "common/error.h"

namespace orvitane::sys {

// The system's host name query.
Result<std::string> QueryHostname();

}  // namespace orvitane::sys
