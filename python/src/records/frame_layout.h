#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pulse_reader/py_ref.h"
#include "pulse_reader/table_fields.h"

namespace vek::python {

// A table as a dict of columns would describe it to pandas.DataFrame: its
// columns in order, optionally one of them moved into the index afterwards
// (pop and set_index), and the names that coded string columns stand for.
struct FrameDescription {
  std::span<const TableField> columns;
  std::optional<std::size_t> index_column;
  // Column kind kRecordType holds codes into these names.
  std::span<const std::string_view> string_names;
};

// How a string column is held.
enum class StringHolding {
  kObjectBlock,   // a row of a 2-D object block of str objects
  kStringArray,   // pandas' StringArray over an object array
  kArrowStrings,  // pandas' ArrowStringArray over a large_string array
};

// One block of the frame as pandas consolidates it.
struct BlockPlan {
  bool numeric = true;  // else a string column (one per block)
  int type_num = 0;     // NumPy type of a numeric or object block
  StringHolding holding = StringHolding::kObjectBlock;
  std::size_t item_bytes = 0;
  // Positions in FrameDescription::columns, in the block's row order.
  std::vector<std::size_t> columns;
  PyRef placement;   // the block's mgr_locs as an intp array
  PyRef array_type;  // string arrays: the extension array class
  PyRef dtype;       // string arrays: their dtype
};

// Where each column lives in pandas' block layout of a table, learnt from
// pandas itself: the same frame built the dict way at zero or one row.
struct FrameLayout {
  std::vector<BlockPlan> blocks;
  // Per description column: its block and row there (none for the index column).
  std::vector<std::pair<std::size_t, std::size_t>> slot_of_column;
  PyRef columns;                      // the frame's columns Index, copied for every frame
  PyRef index_name;                   // the index column's name, if any
  std::vector<PyRef> string_objects;  // one shared str per string name
  // What building a frame calls.
  PyRef create_from_blocks, range_index_type, index_type, pyarrow_import;
  // The columns Index's cheapest copy: a new Index object over the same values.
  PyRef columns_view_name;
};

// The layout of `description` under the pandas module `pandas` for an empty
// table (`empty`) or any other. Null without an exception when this pandas
// cannot take blocks (before 3) or lays the frame out in a way not handled
// here: the caller then builds the frame from a dict. Null with the exception
// set when pandas fails. Learnt once per description and string setting;
// `description` must be a static.
const FrameLayout* frame_layout(PyObject* pandas, const FrameDescription& description, bool empty);

}  // namespace vek::python
