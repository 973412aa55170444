#pragma once

#include <cstddef>

namespace vek {

// Memory for table columns, given back to the system as soon as it is freed,
// so that nothing stays resident between queries. Large columns are mapped on
// their own and asked for huge pages: the kernel then zeroes and maps them two
// megabytes per fault, which is what made keeping pages around look cheaper.
// Thread-safe.

// A block of at least `bytes` bytes, aligned to 64; null when memory is short.
void* allocate_column_memory(std::size_t bytes) noexcept;

// Gives the pages past the first `bytes` of `data` back to the system (a
// large column that ended up shorter than its room); `data` stays valid.
void shrink_column_memory(void* data, std::size_t bytes) noexcept;

// Frees a block from allocate_column_memory (null is ignored).
void free_column_memory(void* data) noexcept;

}  // namespace vek
