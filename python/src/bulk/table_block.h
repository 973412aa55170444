#pragma once

#include <cstddef>
#include <memory>

#include "common/column_memory.h"
#include "common/result.h"
#include "records/numpy_api.h"

namespace vek::python {

// Columns of one element type in one buffer, one column after another: the
// layout of a pandas block, whose rows are the table's columns. NumPy takes
// the buffer over when the block becomes an array.
class TableBlock {
 public:
  TableBlock() = default;

  // Room for `columns` columns of `capacity` values of `value_bytes` each.
  static Result<TableBlock> allocate(std::size_t value_bytes, std::size_t columns,
                                     std::size_t capacity);

  std::byte* column(std::size_t c) { return memory_.get() + c * capacity_ * value_bytes_; }
  std::size_t columns() const { return columns_; }

  // Keeps the first `rows` values of each column; when that is much less than
  // the capacity, packs them and gives the rest of the buffer back. Touches
  // no Python object.
  void shrink(std::size_t rows);

  // A new array of NumPy type `type` that owns the buffer: (columns, rows),
  // or (rows,) when `flat`. A null PyRef with the exception set on failure.
  PyRef to_numpy(int type, bool flat);

 private:
  struct Free {
    void operator()(std::byte* memory) const { free_column_memory(memory); }
  };
  std::unique_ptr<std::byte, Free> memory_;
  std::size_t value_bytes_ = 0;
  std::size_t columns_ = 0;
  std::size_t capacity_ = 0;
  std::size_t rows_ = 0;
};

}  // namespace vek::python
