#include "sys/allocator.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvitane::sys {

void TuneAllocator() {
#if defined(__GLIBC__)
  // glibc gives threads up to eight arenas per core, each keeping what was freed in it.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold also ends glibc's habit of raising it after each large free, which
  // would move large blocks into the arenas for good. Larger blocks are the reports' bulk
  // blocks (sys/bulk_memory.h) or rare.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace orvitane::sys
