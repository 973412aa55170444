#include "common/column_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vek {
namespace {

constexpr std::size_t kAlignment = 64;
// From this size on a column gets its own mapping; below it malloc recycles
// blocks well and hands them back with the rest of its heap.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Sits in the cache line before the data: where the block starts and how it
// was obtained.
struct Header {
  void* start;
  std::size_t mapped_bytes;  // 0 for malloc
};

Header& header_of(void* data) { return *(static_cast<Header*>(data) - 1); }

std::size_t round_up(std::size_t value, std::size_t step) {
  return (value + step - 1) / step * step;
}

// A mapping of `bytes` that starts on a huge-page boundary, so that the
// kernel can back all of it with huge pages.
void* map_aligned(std::size_t bytes) {
  void* raw =
      mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto raw_address = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = round_up(raw_address, kHugePage);
  if (start > raw_address) munmap(raw, start - raw_address);
  const std::uintptr_t end = start + bytes;
  const std::uintptr_t raw_end = raw_address + bytes + kHugePage;
  if (raw_end > end) munmap(reinterpret_cast<void*>(end), raw_end - end);
  void* block = reinterpret_cast<void*>(start);
  madvise(block, bytes, MADV_HUGEPAGE);  // advice only: without it, small pages
  return block;
}

}  // namespace

void* allocate_column_memory(std::size_t bytes) noexcept {
  if (bytes > SIZE_MAX - 2 * kHugePage - 2 * kAlignment) return nullptr;
  const std::size_t total = bytes + kAlignment;
  if (total < kMappedFrom) {
    void* start = std::aligned_alloc(kAlignment, round_up(total, kAlignment));
    if (start == nullptr) return nullptr;
    void* data = static_cast<std::byte*>(start) + kAlignment;
    header_of(data) = Header{start, 0};
    return data;
  }
  // Whole huge pages: the kernel backs only whole aligned 2 MiB ranges of a
  // mapping with huge pages, and faulting the rest in small pages one by one
  // costs more than the columns' own decoding. The padding past the column's
  // last huge page is never touched; that last page may hold up to 2 MiB
  // beyond the column, the price of faulting it in one go.
  const std::size_t mapped = round_up(total, kHugePage);
  void* start = map_aligned(mapped);
  if (start == nullptr) return nullptr;
  void* data = static_cast<std::byte*>(start) + kAlignment;
  header_of(data) = Header{start, mapped};
  return data;
}

void shrink_column_memory(void* data, std::size_t bytes) noexcept {
  if (data == nullptr) return;
  Header& header = header_of(data);
  if (header.mapped_bytes == 0) return;
  // Cutting inside a huge page would split it back into small pages.
  const std::size_t kept = round_up(bytes + kAlignment, kHugePage);
  if (kept >= header.mapped_bytes) return;
  munmap(static_cast<std::byte*>(header.start) + kept, header.mapped_bytes - kept);
  header.mapped_bytes = kept;
}

void free_column_memory(void* data) noexcept {
  if (data == nullptr) return;
  const Header header = header_of(data);
  if (header.mapped_bytes == 0) {
    std::free(header.start);
  } else {
    munmap(header.start, header.mapped_bytes);
  }
}

}  // namespace vek
