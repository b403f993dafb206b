#include "net/internal/resolver_error.h"

#include "net/internal/winsock.h"

namespace orvitane::net {

// GetAddrInfoW returns Winsock error codes, whose text the system has.
Error ResolverError(std::string_view context, int rc, int) {
  return Error::Wrap(context, WindowsError(static_cast<unsigned long>(rc)));
}

Error NameNotFoundError(std::string_view context) { return ResolverError(context, WSAHOST_NOT_FOUND, 0); }

}  // namespace orvitane::net
