#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "common/result.h"

namespace vek {

// A column of trivially copyable values in one malloc'd buffer, allocated
// once and never zero-filled. Its owner can shrink it in place and release the
// buffer to a consumer (a NumPy array) that frees it with std::free.
template <typename T>
class ColumnBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;

  ColumnBuffer() = default;

  // Room for `capacity` values; an error when memory cannot be had.
  static Result<ColumnBuffer> allocate(std::size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) return fail(Error::with(kNoMemory, capacity));
    // malloc(0) may return null; one element keeps the pointer valid.
    void* memory = std::malloc(sizeof(T) * (capacity == 0 ? 1 : capacity));
    if (memory == nullptr) return fail(Error::with(kNoMemory, capacity));
    ColumnBuffer buffer;
    buffer.data_.reset(static_cast<T*>(memory));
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

  // Gives back the unused tail; shrinking reallocations stay in place.
  void shrink_to_fit() {
    if (size_ == capacity_ || size_ == 0) return;
    if (void* smaller = std::realloc(data_.get(), sizeof(T) * size_)) {
      data_.release();
      data_.reset(static_cast<T*>(smaller));
      capacity_ = size_;
    }
  }

  // Hands the buffer over; the receiver frees it with std::free.
  T* release() {
    size_ = capacity_ = 0;
    return data_.release();
  }

 private:
  static constexpr const char* kNoMemory = "Not enough memory for a column of rows: ";
  struct Free {
    void operator()(T* memory) const { std::free(memory); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vek
