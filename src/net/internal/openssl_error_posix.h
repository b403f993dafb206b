// OpenSSL's failures as our errors, for the TLS files of the network layer on Linux.
// OpenSSL's error queue belongs to the calling thread; so does what these functions read.
#pragma once

#include <openssl/ssl.h>

#include "common/error.h"

namespace orvitane::net {

// "TLS: " and the text of the oldest entry of OpenSSL's error queue, with the reason of a
// failed certificate check when `ssl` is given; the queue is emptied.
Error OpenSslError(const SSL* ssl = nullptr);

}  // namespace orvitane::net
