/*
 * On non-Windows builds UnderWine has nothing to detect and returns false.
 */
#include "platform/testutil_platform.h"

namespace orvitane::platformtest {

bool UnderWine() { return false; }

}  // namespace orvitane::platformtest
