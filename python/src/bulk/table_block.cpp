#include "bulk/table_block.h"

#include <cstring>

#include "common/column_memory.h"

namespace vek::python {
namespace {

constexpr const char* kNoMemory = "Not enough memory for a table of rows: ";
constexpr const char* kCapsuleName = "vek_pulse._native.block";

void free_block(PyObject* capsule) {
  free_column_memory(PyCapsule_GetPointer(capsule, kCapsuleName));
}

}  // namespace

Result<TableBlock> TableBlock::allocate(std::size_t value_bytes, std::size_t columns,
                                        std::size_t capacity) {
  if (columns != 0 && capacity > SIZE_MAX / value_bytes / columns) {
    return fail(Error::with(kNoMemory, capacity));
  }
  // Column memory: large blocks get their own mapping on huge pages and go
  // back to the system when freed, so a process reading table after table
  // keeps no heap of old ones, and a Dask worker (whose allocator is told to
  // give memory back at once) does not map each new one 4 KiB at a time.
  // Never zeroed: pages the read does not reach are never touched, so a
  // capacity above the rows kept costs address space, not memory.
  void* memory = allocate_column_memory(value_bytes * columns * capacity);
  if (memory == nullptr) return fail(Error::with(kNoMemory, capacity));
  TableBlock block;
  block.memory_.reset(static_cast<std::byte*>(memory));
  block.value_bytes_ = value_bytes;
  block.columns_ = columns;
  block.capacity_ = capacity;
  block.rows_ = capacity;
  return block;
}

void TableBlock::shrink(std::size_t rows) {
  if (rows >= capacity_) return;
  rows_ = rows;
  // A short tail stays where it is: its pages were never touched, so it
  // costs address space only, and packing would copy the whole table.
  if (rows >= capacity_ / 2) return;
  // Each column moves down (or stays), so the moves never overwrite a
  // column that is still to move.
  for (std::size_t c = 1; c < columns_; ++c) {
    std::memmove(memory_.get() + c * rows * value_bytes_, column(c), rows * value_bytes_);
  }
  capacity_ = rows;
  shrink_column_memory(memory_.get(), value_bytes_ * columns_ * rows);
}

PyRef TableBlock::to_numpy(int type, bool flat) {
  if (!ensure_numpy_api()) return {};
  PyRef capsule = PyRef::steal(PyCapsule_New(memory_.get(), kCapsuleName, free_block));
  if (!capsule) return {};
  (void)memory_.release();
  // Rows of `capacity_` values with the first `rows_` of each in use.
  npy_intp dims[2] = {static_cast<npy_intp>(columns_), static_cast<npy_intp>(rows_)};
  npy_intp strides[2] = {static_cast<npy_intp>(capacity_ * value_bytes_),
                         static_cast<npy_intp>(value_bytes_)};
  void* data = PyCapsule_GetPointer(capsule.get(), kCapsuleName);
  PyRef array = PyRef::steal(flat ? PyArray_New(&PyArray_Type, 1, dims + 1, type, strides + 1, data,
                                                0, NPY_ARRAY_CARRAY, nullptr)
                                  : PyArray_New(&PyArray_Type, 2, dims, type, strides, data, 0,
                                                NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE, nullptr));
  if (!array) return {};
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) !=
      0) {
    return {};
  }
  return array;
}

}  // namespace vek::python
