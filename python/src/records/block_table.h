#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"
#include "pulse_reader/py_ref.h"
#include "records/frame_layout.h"

namespace vek::python {

// A table's memory laid out as pandas' blocks: one 2-D block per block of
// the layout, each column a contiguous row of it, the index column on its
// own, and string columns as one-byte codes into the description's names.
// Columns are written through column() (no Python needed, so without the
// interpreter lock), then the blocks become a DataFrame without a copy.
class BlockTable {
 public:
  // Room for `capacity` rows of every column; an error when memory is short.
  static Result<BlockTable> allocate(const FrameDescription& description, const FrameLayout& layout,
                                     std::size_t capacity);

  BlockTable(BlockTable&&) noexcept;
  BlockTable& operator=(BlockTable&&) = delete;
  BlockTable(const BlockTable&) = delete;
  ~BlockTable();

  // Row 0 of the column at `position` in the description; rows follow
  // contiguously. String columns give their codes. Null when T does not have
  // the column's element size.
  template <typename T>
  T* column(std::size_t position) {
    return static_cast<T*>(column_bytes(position, sizeof(T)));
  }

  // Keeps the first `rows` rows (at most the capacity), moving the columns of
  // each block together so that the blocks stay C-contiguous, and gives the
  // memory past them back.
  void set_rows(std::size_t rows);
  std::size_t rows() const { return rows_; }

  // Turns string codes into the bytes of Arrow string arrays where the layout
  // holds strings so; no Python needed.
  Status prepare_strings();

  // The DataFrame over these blocks, which it takes over, with `attrs` set.
  // A null PyRef with the Python exception set on failure.
  PyRef to_frame(PyObject* attrs);

 private:
  struct ArrowBytes {
    void* offsets = nullptr;
    void* data = nullptr;
  };

  BlockTable(const FrameDescription& description, const FrameLayout& layout)
      : description_(&description), layout_(&layout) {}
  void* column_bytes(std::size_t position, std::size_t item_bytes);
  PyRef block_values(std::size_t block);
  PyRef string_values(std::size_t block);
  PyRef arrow_strings(std::size_t column, const BlockPlan& plan);
  PyRef frame_index();

  const FrameDescription* description_;
  const FrameLayout* layout_;
  std::size_t capacity_ = 0;
  std::size_t rows_ = 0;
  std::vector<void*> blocks_;  // numeric blocks' memory (null once handed over)
  void* index_ = nullptr;
  std::vector<void*> codes_;       // per description column: string codes, else null
  std::vector<ArrowBytes> arrow_;  // per description column
};

}  // namespace vek::python
