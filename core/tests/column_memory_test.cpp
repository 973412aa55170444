#include "common/column_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace vek {
namespace {

// The process's resident bytes, from /proc/self/statm.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

class ColumnMemorySizes : public ::testing::TestWithParam<std::size_t> {};

// Small blocks come from malloc, large ones from their own mapping; both
// are aligned, writable to the last byte and freed without complaint.
TEST_P(ColumnMemorySizes, AlignedWritableAndFreed) {
  const std::size_t bytes = GetParam();
  void* data = allocate_column_memory(bytes);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
  std::memset(data, 0xAB, bytes);
  if (bytes > 0) {
    EXPECT_EQ(static_cast<unsigned char*>(data)[bytes - 1], 0xAB);
  }
  const std::size_t kept = bytes / 3;
  shrink_column_memory(data, kept);
  if (kept > 0) {  // the rows kept stay
    EXPECT_EQ(static_cast<unsigned char*>(data)[kept - 1], 0xAB);
  }
  free_column_memory(data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ColumnMemorySizes,
                         ::testing::Values(0, 1, 4000, (1u << 20) - 64, 1u << 20, 3u << 20,
                                           (64u << 20) + 5));

TEST(ColumnMemory, ImpossibleSizesFail) {
  EXPECT_EQ(allocate_column_memory(SIZE_MAX), nullptr);
  EXPECT_EQ(allocate_column_memory(SIZE_MAX - 64), nullptr);
  free_column_memory(nullptr);
  shrink_column_memory(nullptr, 0);
}

// Freed and shrunk columns go back to the system at once: nothing is kept
// for later tables.
TEST(ColumnMemory, LargeBlocksLeaveNothingResident) {
  const std::size_t before = resident_bytes();
  constexpr std::size_t kBytes = std::size_t{256} << 20;
  void* data = allocate_column_memory(kBytes);
  ASSERT_NE(data, nullptr);
  std::memset(data, 1, kBytes);
  EXPECT_GT(resident_bytes(), before + kBytes / 2);
  shrink_column_memory(data, kBytes / 8);
  EXPECT_LT(resident_bytes(), before + kBytes / 4);
  free_column_memory(data);
  EXPECT_LT(resident_bytes(), before + (std::size_t{16} << 20));
}

}  // namespace
}  // namespace vek
