#include "sys/bulk_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/proc_status.h"

namespace orvitane::sys {
namespace {

long residentKiB() { return testsupport::ProcStatus("VmRSS"); }

// Small and bulk sizes, and the growth from one to the other, keep every byte.
TEST(BulkMemory, StringsAndVectorsAcrossTheThreshold) {
  BulkString text;
  for (int i = 0; text.size() < 3 * kBulkFrom; ++i) text += std::to_string(i) + ",";
  std::string expected;
  for (int i = 0; expected.size() < 3 * kBulkFrom; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(std::string_view(text), expected);
  text.resize(100);
  text.shrink_to_fit();
  EXPECT_EQ(std::string_view(text), std::string_view(expected).substr(0, 100));

  BulkVector<uint64_t> numbers;
  for (uint64_t i = 0; i < kBulkFrom; ++i) numbers.push_back(i * 7);
  for (uint64_t i = 0; i < kBulkFrom; ++i) ASSERT_EQ(numbers[i], i * 7);
}

// Huge pages need the start aligned to them; and a freed block is the system's again, so
// a report of many megabytes leaves nothing resident behind.
TEST(BulkMemory, BlocksAreAlignedAndGoBackWhenFreed) {
  constexpr size_t kHuge = size_t{2} << 20;
  constexpr size_t kBytes = 24 * kHuge + 12345;
  const long before = residentKiB();
  for (int round = 0; round < 3; ++round) {
    auto* block = static_cast<unsigned char*>(AllocateBulk(kBytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHuge, 0u);
    for (size_t i = 0; i < kBytes; i += 4096) block[i] = static_cast<unsigned char>(i >> 12);
    block[kBytes - 1] = 1;
    EXPECT_GE(residentKiB(), before + 46 * 1024);  // it was really written
    FreeBulk(block, kBytes);
  }
  // Less than a quarter of one block: a sanitizer may keep shadow memory of an eighth of it.
  EXPECT_LT(residentKiB(), before + static_cast<long>(kBytes / 4 / 1024));
}

}  // namespace
}  // namespace orvitane::sys
