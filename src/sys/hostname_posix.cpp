/*
 * Returns this machine's host name from gethostname, or the errno error when the call fails.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "sys/hostname.h"

namespace orvitane::sys {

Result<std::string> QueryHostname() {
  char buf[HOST_NAME_MAX + 2] = {};
  // One byte is held back from the call and stays zero, so the name is always NUL-terminated even
  // if truncated.
  if (gethostname(buf, sizeof buf - 1) != 0) return Error::FromErrno(errno);
  return std::string(buf);
}

}  // namespace orvitane::sys
