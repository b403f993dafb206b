// Memory for the large blocks that live for one request (a state report of thousands of
// peers and its snapshot: megabytes, freed right after).
//
// Such a block is fresh from the system each time, and the system hands it over one 4 KiB
// page per fault; on a virtual machine those faults cost more than writing the bytes. Where
// the system offers it, a bulk block is mapped on its own in huge pages instead, and still
// goes back to the system when it is freed. Small blocks take the ordinary heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace orvitane::sys {

// Blocks from this size on are bulk blocks, the size from which the heap would map a block
// of its own anyway (see TuneAllocator); smaller ones come from the heap.
inline constexpr size_t kBulkFrom = 256 * 1024;

// A block of at least `bytes` (>= kBulkFrom); throws std::bad_alloc when none is left.
void* AllocateBulk(size_t bytes);
// Returns a block of AllocateBulk; `bytes` as asked.
void FreeBulk(void* p, size_t bytes) noexcept;

template <typename T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() noexcept = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kBulkFrom) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateBulk(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kBulkFrom) {
      std::allocator<T>().deallocate(p, n);
    } else {
      FreeBulk(p, bytes);
    }
  }

  template <typename U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using BulkVector = std::vector<T, BulkAllocator<T>>;
using BulkString = std::basic_string<char, std::char_traits<char>, BulkAllocator<char>>;

}  // namespace orvitane::sys
