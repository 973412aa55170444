#pragma once

#include <cstddef>

namespace vek {

// Memory for table columns. Blocks given back are kept for reuse (up to a
// bound), so that the next table of a similar size is written into memory
// that is already mapped: fresh pages must be zeroed by the system on first
// touch, which costs as much as filling the columns. Thread-safe.

// A block of at least `bytes` bytes, aligned to 64; null when memory is short.
void* acquire_column_memory(std::size_t bytes);

// Gives back a block from acquire_column_memory (null is ignored).
void recycle_column_memory(void* block) noexcept;

}  // namespace vek
