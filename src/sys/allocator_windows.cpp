#include "sys/allocator.h"

namespace orvitane::sys {

// The Windows heap returns large blocks by itself and has no per-thread arenas to bound.
void TuneAllocator() {}

}  // namespace orvitane::sys
