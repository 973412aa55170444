#include "common/column_memory.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace vek {
namespace {

constexpr std::size_t kAlignment = 64;
// Each block starts with a header holding its usable size. The data follow at
// one of kColours cache-line offsets, taken in turn: columns filled side by
// side would otherwise all start at the same offset within a page, and their
// rows would compete for the same cache sets.
constexpr std::size_t kColours = 16;
constexpr std::size_t kHeaderBytes = kAlignment;

struct BlockHeader {
  std::size_t usable;
  std::size_t data_offset;
};
// Smaller blocks are left to malloc, which recycles them well itself.
constexpr std::size_t kSmallestPooled = std::size_t{1} << 16;
constexpr std::size_t kMaxPooledBytes = std::size_t{192} << 20;

// Sizes are rounded up to one of eight steps per power of two, so that
// similar requests share blocks while wasting at most an eighth.
std::size_t size_class(std::size_t bytes) {
  if (bytes < kSmallestPooled) return bytes;
  const std::size_t step = std::bit_floor(bytes) >> 3;
  return (bytes + step - 1) / step * step;
}

class Pool {
 public:
  void* take(std::size_t usable) {
    std::lock_guard lock(mutex_);
    auto it = free_.find(usable);
    if (it == free_.end() || it->second.empty()) return nullptr;
    void* block = it->second.back();
    it->second.pop_back();
    pooled_bytes_ -= usable;
    return block;
  }

  // False when the pool is full and the caller should free the block.
  bool keep(void* block, std::size_t usable) {
    std::lock_guard lock(mutex_);
    if (usable < kSmallestPooled || pooled_bytes_ + usable > kMaxPooledBytes) return false;
    try {
      free_[usable].push_back(block);
    } catch (const std::bad_alloc&) {
      return false;
    }
    pooled_bytes_ += usable;
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::vector<void*>> free_;
  std::size_t pooled_bytes_ = 0;
};

// Never destroyed: arrays may hand blocks back while the process exits.
Pool& pool() {
  static Pool* const instance = new Pool();  // NOLINT: intentionally immortal
  return *instance;
}

BlockHeader& header_of(void* block) { return *static_cast<BlockHeader*>(block); }

std::size_t next_data_offset() {
  static std::atomic<std::size_t> turn{0};
  return kHeaderBytes + kAlignment * (turn.fetch_add(1, std::memory_order_relaxed) % kColours);
}

// The block that `data` lies in; the offset sits just before the data.
void* block_of(void* data) {
  const std::size_t offset = *(static_cast<std::size_t*>(data) - 1);
  return static_cast<std::byte*>(data) - offset;
}
}  // namespace

void* acquire_column_memory(std::size_t bytes) {
  const std::size_t usable = size_class(bytes == 0 ? 1 : bytes);
  void* block = pool().take(usable);
  if (block == nullptr) {
    const std::size_t overhead = kHeaderBytes + kAlignment * kColours;
    if (usable > SIZE_MAX - overhead) return nullptr;
    block = std::aligned_alloc(kAlignment, (usable + overhead + kAlignment - 1) / kAlignment * kAlignment);
    if (block == nullptr) return nullptr;
    header_of(block) = BlockHeader{usable, next_data_offset()};
  }
  std::byte* data = static_cast<std::byte*>(block) + header_of(block).data_offset;
  *(reinterpret_cast<std::size_t*>(data) - 1) = header_of(block).data_offset;
  return data;
}

void recycle_column_memory(void* data) noexcept {
  if (data == nullptr) return;
  void* block = block_of(data);
  if (!pool().keep(block, header_of(block).usable)) std::free(block);
}

}  // namespace vek
