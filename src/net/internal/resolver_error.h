// The system resolver's failures as errors: the one place where its codes become text.
// Pure function; safe from any thread.
#pragma once

#include <string_view>

#include "common/error.h"

namespace orvitane::net {

// "<context>: <resolver's text>" for the getaddrinfo result rc; a system error (rc says so
// and err, the errno value read right after the call, is set) keeps its code as the cause.
Error ResolverError(std::string_view context, int rc, int err);

// "<context>: <resolver's text>" for a name that does not exist.
Error NameNotFoundError(std::string_view context);

}  // namespace orvitane::net
