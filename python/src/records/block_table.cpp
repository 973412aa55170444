/*
 * Manages the raw memory behind one DataFrame. allocate reserves each numeric block of the layout,
 * one code byte per row for each string column and a uint64 index, all sized for `capacity` rows.
 * Callers write through column(). set_rows then cuts the table to the rows filled, and
 * prepare_strings turns codes into Arrow bytes; both depend on rows_, so they run before to_frame.
 * to_frame hands each buffer to a numpy or pyarrow array and nulls its slot, so the destructor
 * frees only what was never handed over.
 */
#include "records/block_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/column_memory.h"
#include "pulse_reader/intern_once.h"
#include "records/arrow_strings.h"
#include "records/numpy_api.h"

namespace vek::python {
namespace {

constexpr const char* kNoMemory = "Not enough memory for a column of rows: ";
// Names up to this length are copied as one fixed-size move each.
constexpr std::size_t kShortName = 32;

bool is_string(ColumnKind kind) { return kind == ColumnKind::kRecordType; }

void* allocate(std::size_t count, std::size_t item_bytes) {
  // A byte count that would overflow size_t yields null, which callers report as short memory, the
  // same as a failed allocation.
  if (item_bytes != 0 && count > SIZE_MAX / item_bytes) return nullptr;
  return allocate_column_memory(count * item_bytes);
}

// A fresh intp array equal to `placement`: every frame gets its own.
PyRef copy_placement(PyObject* placement) {
  return PyRef::steal(PyArray_NewCopy(reinterpret_cast<PyArrayObject*>(placement), NPY_CORDER));
}

}  // namespace

Result<BlockTable> BlockTable::allocate(const FrameDescription& description,
                                        const FrameLayout& layout, std::size_t capacity) {
  BlockTable table(description, layout);
  table.capacity_ = capacity;
  // Both vectors are indexed by description position; a non-string column keeps a null code
  // pointer, which is how column_bytes tells string columns apart.
  table.codes_.assign(description.columns.size(), nullptr);
  table.arrow_.assign(description.columns.size(), {});
  for (const BlockPlan& plan : layout.blocks) {
    void* memory = nullptr;
    if (plan.numeric) {
      // One allocation per block holds all of its columns back to back: 3 float64 columns at
      // capacity 1000 take 3*8*1000 = 24000 bytes. A non-numeric block gets a null slot, because
      // its values are built from codes later.
      memory = vek::python::allocate(capacity, plan.columns.size() * plan.item_bytes);
      // The table is destroyed on this return, and its destructor frees the blocks allocated so
      // far.
      if (memory == nullptr) return fail(Error::with(kNoMemory, capacity));
    }
    table.blocks_.push_back(memory);
  }
  for (std::size_t position = 0; position < description.columns.size(); ++position) {
    if (!is_string(description.columns[position].kind)) continue;
    table.codes_[position] = vek::python::allocate(capacity, 1);
    if (table.codes_[position] == nullptr) return fail(Error::with(kNoMemory, capacity));
  }
  if (description.index_column) {
    table.index_ = vek::python::allocate(capacity, sizeof(std::uint64_t));
    if (table.index_ == nullptr) return fail(Error::with(kNoMemory, capacity));
  }
  // rows_ starts at the capacity, so column_bytes strides by the capacity until set_rows compacts
  // the blocks.
  table.rows_ = capacity;
  return table;
}

BlockTable::BlockTable(BlockTable&& other) noexcept
    : description_(other.description_),
      layout_(other.layout_),
      capacity_(other.capacity_),
      rows_(other.rows_),
      blocks_(std::move(other.blocks_)),
      index_(std::exchange(other.index_, nullptr)),
      codes_(std::move(other.codes_)),
      arrow_(std::move(other.arrow_)) {
  other.blocks_.clear();
  other.codes_.clear();
  other.arrow_.clear();
}

BlockTable::~BlockTable() {
  for (void* block : blocks_) free_column_memory(block);
  for (void* codes : codes_) free_column_memory(codes);
  for (const ArrowBytes& bytes : arrow_) {
    free_column_memory(bytes.offsets);
    free_column_memory(bytes.data);
  }
  free_column_memory(index_);
}

void* BlockTable::column_bytes(std::size_t position, std::size_t item_bytes) {
  // The index column is checked first; it lives in its own buffer and answers only for 8-byte
  // elements.
  if (description_->index_column == position) {
    return item_bytes == sizeof(std::uint64_t) ? index_ : nullptr;
  }
  if (codes_[position] != nullptr) return item_bytes == 1 ? codes_[position] : nullptr;
  const auto [block, row] = layout_->slot_of_column[position];
  const BlockPlan& plan = layout_->blocks[block];
  // A mismatched item size or a non-numeric block gives null. For example, row 2 of a float64
  // block with rows_ 1000 starts 2*1000*8 = 16000 bytes in.
  if (plan.item_bytes != item_bytes || blocks_[block] == nullptr) return nullptr;
  // Until set_rows, rows of a block lie `capacity_` apart; after it, `rows_`.
  return static_cast<std::byte*>(blocks_[block]) + row * rows_ * item_bytes;
}

void BlockTable::set_rows(std::size_t rows) {
  rows = std::min(rows, capacity_);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (blocks_[b] == nullptr) continue;
    const std::size_t item = layout_->blocks[b].item_bytes;
    auto* base = static_cast<std::byte*>(blocks_[b]);
    // Row 0 never moves. With capacity 1000, 600 rows and float64, row 1 moves from byte 8000 to
    // 4800 and row 2 from 16000 to 9600. Each destination lies before its source, so going upward
    // never overwrites a row not yet moved. Nothing moves when rows equals rows_.
    for (std::size_t row = 1; row < layout_->blocks[b].columns.size() && rows < rows_; ++row) {
      std::memmove(base + row * rows * item, base + row * rows_ * item, rows * item);
    }
    // String code buffers are neither moved nor shrunk, since only their first rows are ever read.
    shrink_column_memory(base, layout_->blocks[b].columns.size() * rows * item);
  }
  shrink_column_memory(index_, rows * sizeof(std::uint64_t));
  rows_ = rows;
}

Status BlockTable::prepare_strings() {
  const auto names = description_->string_names;
  for (std::size_t position = 0; position < codes_.size(); ++position) {
    // Empty tables build no bytes here; arrow_strings later makes a single zero offset for them.
    if (codes_[position] == nullptr || rows_ == 0) continue;
    const BlockPlan& plan = layout_->blocks[layout_->slot_of_column[position].first];
    if (plan.numeric || plan.holding != StringHolding::kArrowStrings) continue;
    const auto* codes = static_cast<const std::uint8_t*>(codes_[position]);
    // Codes past the names show as the last name, as record_type_name does.
    const std::size_t last = names.size() - 1;
    // Counting rows per code first gives the exact byte total and shows which names are used.
    std::array<std::size_t, 256> per_code{};
    for (std::size_t i = 0; i < rows_; ++i) ++per_code[codes[i]];
    std::array<std::size_t, 256> length{};
    // These buffers are zero-filled and each name is copied to the front, so one 32-byte copy
    // writes the name plus padding.
    std::vector<std::array<char, kShortName>> padded(256);
    bool all_short = true;
    std::size_t data_bytes = 0;
    for (std::size_t code = 0; code < 256; ++code) {
      const std::string_view name = names[std::min(code, last)];
      length[code] = name.size();
      // Only codes that appear in the rows decide whether the fixed 32-byte copy may be used.
      all_short = all_short && (per_code[code] == 0 || name.size() <= kShortName);
      std::memcpy(padded[code].data(), name.data(), std::min(name.size(), kShortName));
      data_bytes += per_code[code] * name.size();
    }
    ArrowBytes& bytes = arrow_[position];
    bytes.offsets = vek::python::allocate(rows_ + 1, sizeof(std::int64_t));
    // The kShortName spare bytes let the last fixed-size copy run past the final name without
    // leaving the block.
    bytes.data = vek::python::allocate(data_bytes + kShortName, 1);
    if (bytes.offsets == nullptr || bytes.data == nullptr) {
      // Buffers already allocated stay in arrow_, and the destructor frees them.
      return fail(Error::with(kNoMemory, rows_));
    }
    auto* offsets = static_cast<std::int64_t*>(bytes.offsets);
    auto* data = static_cast<char*>(bytes.data);
    std::size_t at = 0;
    offsets[0] = 0;
    for (std::size_t i = 0; i < rows_; ++i) {
      const std::uint8_t code = codes[i];
      if (all_short) {
        // Each copy writes 32 bytes, but `at` advances only by the name's length, so the next row
        // overwrites the padding. For example, names of length 3 and then 5 end at offsets 3 and
        // 8.
        std::memcpy(data + at, padded[code].data(), kShortName);
      } else {
        std::memcpy(data + at, names[std::min<std::size_t>(code, last)].data(), length[code]);
      }
      at += length[code];
      offsets[i + 1] = static_cast<std::int64_t>(at);
    }
  }
  return {};
}

PyRef BlockTable::block_values(std::size_t block) {
  const BlockPlan& plan = layout_->blocks[block];
  if (!plan.numeric) return string_values(block);
  npy_intp dims[2] = {static_cast<npy_intp>(plan.columns.size()), static_cast<npy_intp>(rows_)};
  // The block's memory goes to a numpy array of shape (columns, rows). Nulling the slot keeps the
  // destructor from freeing it as well.
  return owned_array(std::exchange(blocks_[block], nullptr), 2, dims, plan.type_num);
}

PyRef BlockTable::string_values(std::size_t block) {
  const BlockPlan& plan = layout_->blocks[block];
  if (plan.holding == StringHolding::kArrowStrings) {
    // An Arrow-string block holds a single column, the one its plan lists.
    return arrow_strings(plan.columns.front(), plan);
  }
  // str objects: every row of a type points at the one shared str of its name.
  const auto& objects = layout_->string_objects;
  const std::size_t last = objects.size() - 1;
  // A StringArray block is one column and gets a 1-D object array; an object-dtype block gets the
  // full 2-D shape.
  const bool one_dimensional = plan.holding == StringHolding::kStringArray;
  npy_intp dims[2] = {static_cast<npy_intp>(plan.columns.size()), static_cast<npy_intp>(rows_)};
  PyRef array = PyRef::steal(one_dimensional ? PyArray_SimpleNew(1, dims + 1, NPY_OBJECT)
                                             : PyArray_SimpleNew(2, dims, NPY_OBJECT));
  if (!array) return {};
  auto* cells =
      static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
  for (std::size_t row = 0; row < plan.columns.size(); ++row) {
    const auto* codes = static_cast<const std::uint8_t*>(codes_[plan.columns[row]]);
    PyObject** out = cells + row * rows_;
    for (std::size_t i = 0; i < rows_; ++i) {
      // Each cell owns a new reference to the shared str.
      out[i] = Py_NewRef(objects[std::min<std::size_t>(codes[i], last)].get());
    }
  }
  if (!one_dimensional) return array;
  // pandas' own array over ready str objects, without checking each one.
  static PyObject* simple_new = nullptr;
  if (intern_once(simple_new, "_simple_new") == nullptr) return {};
  return PyRef::steal(PyObject_CallMethodObjArgs(plan.array_type.get(), simple_new, array.get(),
                                                 plan.dtype.get(), nullptr));
}

PyRef BlockTable::arrow_strings(std::size_t column, const BlockPlan& plan) {
  ArrowBytes& bytes = arrow_[column];
  // Offsets are still null only when prepare_strings skipped the column for having no rows. An
  // empty array then gets one offset of 0 and a zero-byte data block.
  if (bytes.offsets == nullptr) {  // no rows
    bytes.offsets = vek::python::allocate(1, sizeof(std::int64_t));
    bytes.data = vek::python::allocate(0, 1);
    if (bytes.offsets == nullptr || bytes.data == nullptr) return PyRef::steal(PyErr_NoMemory());
    *static_cast<std::int64_t*>(bytes.offsets) = 0;
  }
  // large_string_array takes over both buffers whether it succeeds or fails, so the slots are
  // nulled in the call itself.
  PyRef array =
      large_string_array(layout_->pyarrow_import.get(), std::exchange(bytes.offsets, nullptr),
                         std::exchange(bytes.data, nullptr), rows_);
  if (!array) return {};
  static PyObject* dtype_name = nullptr;
  if (intern_once(dtype_name, "dtype") == nullptr) return {};
  PyRef keywords = PyRef::steal(PyTuple_Pack(1, dtype_name));
  if (!keywords) return {};
  PyObject* args[] = {array.get(), plan.dtype.get()};
  // One positional argument plus the keyword-name tuple gives array_type(array, dtype=plan.dtype).
  return PyRef::steal(PyObject_Vectorcall(plan.array_type.get(), args, 1, keywords.get()));
}

PyRef BlockTable::frame_index() {
  if (!description_->index_column) {
    PyRef length = PyRef::steal(PyLong_FromSize_t(rows_));
    if (!length) return {};
    return PyRef::steal(PyObject_CallOneArg(layout_->range_index_type.get(), length.get()));
  }
  npy_intp dims[1] = {static_cast<npy_intp>(rows_)};
  PyRef values = owned_array(std::exchange(index_, nullptr), 1, dims, NPY_UINT64);
  if (!values) return {};
  static PyObject* copy_name = nullptr;
  static PyObject* name_name = nullptr;
  if (intern_once(copy_name, "copy") == nullptr || intern_once(name_name, "name") == nullptr) {
    return {};
  }
  PyRef keywords = PyRef::steal(PyTuple_Pack(2, copy_name, name_name));
  if (!keywords) return {};
  PyObject* args[] = {values.get(), Py_False, layout_->index_name.get()};
  // This calls index_type(values, copy=False, name=index_name), which asks pandas to keep the
  // handed-over buffer instead of copying it.
  return PyRef::steal(PyObject_Vectorcall(layout_->index_type.get(), args, 1, keywords.get()));
}

PyRef BlockTable::to_frame(PyObject* attrs) {
  // The list holds one (values, placement) tuple per layout block, in layout order.
  PyRef blocks = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(layout_->blocks.size())));
  if (!blocks) return {};
  for (std::size_t b = 0; b < layout_->blocks.size(); ++b) {
    PyRef values = block_values(b);
    if (!values) return {};
    PyRef placement = copy_placement(layout_->blocks[b].placement.get());
    if (!placement) return {};
    PyObject* pair = PyTuple_Pack(2, values.get(), placement.get());
    if (pair == nullptr) return {};
    // PyList_SET_ITEM takes over the tuple's reference.
    PyList_SET_ITEM(blocks.get(), static_cast<Py_ssize_t>(b), pair);
  }
  PyRef index = frame_index();
  if (!index) return {};
  static PyObject* attrs_name = nullptr;
  if (intern_once(attrs_name, "attrs") == nullptr) return {};
  // Each frame gets its own columns Index, as the dict way makes one per frame.
  PyRef columns = PyRef::steal(
      PyObject_CallMethodNoArgs(layout_->columns.get(), layout_->columns_view_name.get()));
  if (!columns) return {};
  PyObject* args[] = {blocks.get(), index.get(), columns.get()};
  PyRef frame =
      PyRef::steal(PyObject_Vectorcall(layout_->create_from_blocks.get(), args, 3, nullptr));
  if (!frame || PyObject_SetAttr(frame.get(), attrs_name, attrs) != 0) return {};
  return frame;
}

}  // namespace vek::python
