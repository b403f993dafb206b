// Error kinds that more than one network facility reports.
#pragma once

#include "common/error.h"

namespace orvitane::net {

// A read, write, connect or handshake that ran into its deadline; a receive that waited its
// timeout without a datagram.
inline constexpr ErrorKind kErrTimeout{"Zeitüberschreitung"};

}  // namespace orvitane::net
