// The boot clock: when this computer was last started.
// Safe from any thread.
#pragma once

#include "common/clock.h"

namespace orvitane::sys {

// The last system start, truncated to a whole second, or the zero time point (WallTime{})
// when it is not available.
WallTime BootTime();

}  // namespace orvitane::sys
