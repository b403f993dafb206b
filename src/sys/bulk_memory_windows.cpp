#include "sys/bulk_memory.h"

namespace orvitane::sys {

// Large pages on Windows need a privilege that users do not have: the heap it is.
void* AllocateBulk(size_t bytes) { return ::operator new(bytes); }

void FreeBulk(void* p, size_t) noexcept { ::operator delete(p); }

}  // namespace orvitane::sys
