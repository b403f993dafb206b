/*
 * Builds resolver errors from getaddrinfo codes, using the errno text when the code is EAI_SYSTEM.
 */
#include "net/internal/resolver_error.h"

#include <netdb.h>

#include <fmt/format.h>

namespace orvitane::net {

Error ResolverError(std::string_view context, int rc, int err) {
  // An EAI_SYSTEM with no errno falls through to gai_strerror.
  if (rc == EAI_SYSTEM && err != 0) return Error::Wrap(context, Error::FromErrno(err));
  return Error(fmt::format("{}: {}", context, gai_strerror(rc)));
}

// EAI_NONAME makes a rejected name read like the resolver's own not-found answer.
Error NameNotFoundError(std::string_view context) { return ResolverError(context, EAI_NONAME, 0); }

}  // namespace orvitane::net
