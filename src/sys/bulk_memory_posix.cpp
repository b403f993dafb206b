#include <sys/mman.h>

#include <cstdint>

#include "sys/bulk_memory.h"

namespace orvitane::sys {

namespace {

// The huge page size of x86-64 and of arm64 with 4 KiB pages.
constexpr size_t kHugePage = size_t{2} << 20;

size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocateBulk(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  const size_t size = mappedSize(bytes);
  // Huge pages need an aligned start: map one more, then give back both ends.
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const size_t tail = start + kHugePage - aligned;
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  // Only advice: a kernel without transparent huge pages faults in small pages as before.
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreeBulk(void* p, size_t bytes) noexcept { munmap(p, mappedSize(bytes)); }

}  // namespace orvitane::sys
