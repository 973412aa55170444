#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "common/column_memory.h"
#include "common/result.h"

namespace vek {

// A column of trivially copyable values in one buffer of column memory,
// allocated once and never zero-filled. Its owner can release the buffer to a
// consumer (a NumPy array) that frees it with free_column_memory.
// A view writes into memory someone else owns (a row of a table block, a
// slice of a whole-file column) and frees nothing.
template <typename T>
class ColumnBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;

  ColumnBuffer() = default;

  // Room for `capacity` values; an error when memory cannot be had.
  static Result<ColumnBuffer> allocate(std::size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) return fail(Error::with(kNoMemory, capacity));
    void* memory = allocate_column_memory(sizeof(T) * capacity);
    if (memory == nullptr) return fail(Error::with(kNoMemory, capacity));
    ColumnBuffer buffer;
    buffer.data_.reset(static_cast<T*>(memory));
    buffer.capacity_ = capacity;
    return buffer;
  }

  // Rows [0, capacity) of memory owned elsewhere, which must outlive the view.
  static ColumnBuffer view(T* data, std::size_t capacity) {
    ColumnBuffer buffer;
    buffer.data_ = std::unique_ptr<T, Free>(data, Free{false});
    buffer.capacity_ = capacity;
    return buffer;
  }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Marks the first `size` values (written through data()) as the column's;
  // at most the capacity.
  void set_size(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }

  // Hands the buffer over; the receiver frees it with free_column_memory.
  T* release() {
    size_ = capacity_ = 0;
    return data_.release();
  }

 private:
  static constexpr const char* kNoMemory = "Not enough memory for a column of rows: ";
  struct Free {
    bool owning = true;
    void operator()(T* memory) const {
      if (owning) free_column_memory(memory);
    }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vek
