/*
 * Implements read_table. It checks the seven arguments, maps each requested column name to a field
 * or an aperture column, and groups the columns into one TableBlock per element kind. Then it
 * opens the file and reads it with the interpreter lock released, and wraps each block as a NumPy
 * array that owns its buffer. Blocks can only be sized inside the read, once the plan gives the
 * record count. targets_of then points read_bulk straight at the block columns, so values are
 * written once and never copied into Python. The last steps need the lock again because they build
 * Python objects.
 */
#include "bulk/read_table.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bulk/bulk_plan.h"
#include "bulk/bulk_reader.h"
#include "bulk/open_explained.h"
#include "bulk/table_block.h"
#include "bulk/thread_pool.h"
#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/filter_kwargs.h"
#include "pulse_reader/gil_release.h"
#include "pulse_reader/table_attributes.h"

namespace vek::python {
namespace {

constexpr const char* kUnknownTable = "table must be 'pulses' or 'records'";
constexpr const char* kUnknownColumn = "unknown column: %U";

constexpr const char* kParameters[] = {"path",    "table",   "apertures",   "filter",
                                       "columns", "threads", "skip_damaged"};
// `required` equals the parameter count, so all seven arguments must be given, by position or by
// name.
const ArgParser kArgs("read_table", kParameters, 7);

// Where an output column's values come from.
enum class Source { kField, kApertureIndex, kApertureX, kApertureY };

// One requested column. `position` lets the Python side put the column back in the caller's order
// after grouping by kind.
struct OutputColumn {
  Source source = Source::kField;
  std::size_t field = 0;  // for kField
  ColumnKind kind = ColumnKind::kU64;
  std::size_t position = 0;  // in the requested column order
};

// The element types that share a block, in the order blocks are returned.
constexpr std::array<ColumnKind, 6> kBlockKinds = {ColumnKind::kU64, ColumnKind::kU32,
                                                   ColumnKind::kU16, ColumnKind::kF32,
                                                   ColumnKind::kF64, ColumnKind::kRecordType};

// The aperture names are matched before the fields, so they take precedence over any field with
// the same name. An unmatched name raises ValueError and yields an error result.
PyResult<OutputColumn> output_column(BulkTable table, PyObject* name, std::size_t position) {
  auto text = text_from_python(name);
  if (!text) return python_error();
  if (*text == "aperture_index")
    return OutputColumn{Source::kApertureIndex, 0, ColumnKind::kU64, position};
  if (*text == "aperture_x") return OutputColumn{Source::kApertureX, 0, ColumnKind::kU32, position};
  if (*text == "aperture_y") return OutputColumn{Source::kApertureY, 0, ColumnKind::kU32, position};
  const auto fields = bulk_table_fields(table);
  // The pulses' "index" becomes the table's index, never a column.
  for (std::size_t f = table == BulkTable::kPulses ? 1 : 0; f < fields.size(); ++f) {
    if (fields[f].name == *text) return OutputColumn{Source::kField, f, fields[f].kind, position};
  }
  // %U formats the Python name object itself, not the converted text.
  PyErr_Format(PyExc_ValueError, kUnknownColumn, name);
  return python_error();
}

// One block per element type among the requested columns.
struct Blocks {
  std::vector<ColumnKind> kinds;
  std::vector<std::vector<OutputColumn>> columns;
  std::vector<TableBlock> blocks;
  TableBlock index;
};

// Allocates one block per kind with a column for each requested column of that kind, all
// `capacity` rows long. It stops at the first failure, and blocks already appended stay in `b`
// until it is destroyed. The index block holds one uint64 per row.
Status allocate_blocks(Blocks& b, std::size_t capacity) {
  for (std::size_t i = 0; i < b.kinds.size(); ++i) {
    VEK_TRY_ASSIGN(TableBlock block, TableBlock::allocate(column_value_bytes(b.kinds[i]),
                                                          b.columns[i].size(), capacity));
    b.blocks.push_back(std::move(block));
  }
  VEK_TRY_ASSIGN(b.index, TableBlock::allocate(sizeof(std::uint64_t), 1, capacity));
  return {};
}

// Column c of block i is the c-th requested column of that kind, so its address becomes the target
// for that column's source. Fields not requested stay null in targets.fields. The index block
// receives field 0 for pulses and each record's position in its block for records.
BulkTargets targets_of(Blocks& b, BulkTable table, std::size_t capacity) {
  BulkTargets targets;
  targets.fields.assign(bulk_table_fields(table).size(), nullptr);
  targets.capacity = capacity;
  for (std::size_t i = 0; i < b.kinds.size(); ++i) {
    for (std::size_t c = 0; c < b.columns[i].size(); ++c) {
      const OutputColumn& column = b.columns[i][c];
      std::byte* at = b.blocks[i].column(c);
      switch (column.source) {
        case Source::kField:
          targets.fields[column.field] = at;
          break;
        case Source::kApertureIndex:
          targets.aperture_index = reinterpret_cast<std::uint64_t*>(at);
          break;
        case Source::kApertureX:
          targets.aperture_x = reinterpret_cast<std::uint32_t*>(at);
          break;
        case Source::kApertureY:
          targets.aperture_y = reinterpret_cast<std::uint32_t*>(at);
          break;
      }
    }
  }
  std::byte* index = b.index.column(0);
  if (table == BulkTable::kPulses) {
    targets.fields[0] = index;
  } else {
    targets.row_in_block = reinterpret_cast<std::uint64_t*>(index);
  }
  return targets;
}

// Returns the positions in `columns` order, which is the row order of the block's 2-D array.
PyRef positions_of(const std::vector<OutputColumn>& columns) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(columns.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    PyRef position = to_python(std::uint64_t{columns[i].position});
    if (!position) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), position.release());
  }
  return list;
}

// PyTuple_Pack adds its own references, so `aperture` and `message` release theirs at scope end.
// Ownership of `pair` passes to the list.
PyRef failures_to_python(const std::vector<ApertureFailure>& failures) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(failures.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < failures.size(); ++i) {
    PyRef aperture = to_python(failures[i].aperture);
    if (!aperture) return {};
    PyRef message = to_python(std::string_view(failures[i].message));
    if (!message) return {};
    PyObject* pair = PyTuple_Pack(2, aperture.get(), message.get());
    if (pair == nullptr) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

// The error path of every step returns null with a Python exception set.
PyObject* read_table(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 7> values{};
  if (!kArgs.parse(args, nargs, kwnames, values)) return nullptr;
  auto path = argument("path", values[0], text_from_python);
  if (!path) return nullptr;
  auto table_name = argument("table", values[1], text_from_python);
  if (!table_name) return nullptr;
  if (*table_name != "pulses" && *table_name != "records") {
    PyErr_SetString(PyExc_ValueError, kUnknownTable);
    return nullptr;
  }
  const BulkTable table = *table_name == "pulses" ? BulkTable::kPulses : BulkTable::kRecords;
  std::optional<std::vector<std::uint64_t>> apertures;
  // None reads every aperture: the reader's own list is used later, inside the read.
  if (values[2] != Py_None) {
    auto list = argument("apertures", values[2], [](PyObject* object) {
      return sequence_from_python(object, u64_from_python);
    });
    if (!list) return nullptr;
    apertures = std::move(*list);
  }
  BulkOptions options;
  options.table = table;
  if (values[3] != Py_None) {
    auto dict = argument("filter", values[3], dict_from_python);
    if (!dict) return nullptr;
    auto settings = settings_from_kwargs(*dict);
    if (!settings) return nullptr;
    options.settings = *settings;
  }
  // Names stay borrowed Python objects here and are resolved once the table is known.
  auto names = argument("columns", values[4], [](PyObject* object) {
    return sequence_from_python(
        object, [](PyObject* item) { return PyResult<PyRef>(PyRef::borrow(item)); });
  });
  if (!names) return nullptr;
  auto threads = argument("threads", values[5], u64_from_python);
  if (!threads) return nullptr;
  // A threads value of 0 means one thread per available processor.
  options.threads = *threads == 0 ? available_processors() : static_cast<std::size_t>(*threads);
  auto skip = argument("skip_damaged", values[6], bool_from_python);
  if (!skip) return nullptr;
  options.skip_damaged = *skip;

  Blocks b;
  // Groups columns by kind in order of first appearance. For example, columns [a:u64, b:f32,
  // c:u64] give kinds [u64, f32] with groups [[a@0, c@2], [b@1]]. The blocks list comes out in
  // that same order.
  for (std::size_t i = 0; i < names->size(); ++i) {
    auto column = output_column(table, (*names)[i].get(), i);
    if (!column) return nullptr;
    std::size_t slot = 0;
    while (slot < b.kinds.size() && b.kinds[slot] != column->kind) ++slot;
    if (slot == b.kinds.size()) {
      b.kinds.push_back(column->kind);
      b.columns.emplace_back();
    }
    b.columns[slot].push_back(*column);
  }

  // The reader is opened without the lock. Attributes are built afterwards, with the lock held,
  // because they are Python objects.
  auto opened = without_gil([&] { return open_explained(*path); });
  if (!opened) return set_python_error(opened.error());
  const PulseFileReader& reader = *opened;
  auto attrs = build_attribute_dict(*path, reader);
  if (!attrs) return nullptr;

  // Nothing in this lambda may touch a Python object, since the lock is released. Allocation, the
  // read and shrink() all stay in C++.
  auto read = without_gil([&]() -> Result<BulkResult> {
    const std::span<const std::uint64_t> wanted =
        apertures ? std::span<const std::uint64_t>(*apertures) : reader.apertures();
    const BulkPlan plan = plan_bulk_read(reader, wanted, options.threads);
    VEK_TRY(allocate_blocks(b, plan.record_count));
    VEK_TRY_ASSIGN(BulkResult result,
                   read_bulk(reader, plan, options, targets_of(b, table, plan.record_count)));
    // When any aperture failed and damaged ones are not skipped, every block is cut to 0 rows, and
    // only the failures list reports what happened. Otherwise the rows actually read are kept.
    const std::size_t rows = result.failures.empty() || options.skip_damaged ? result.rows : 0;
    for (TableBlock& block : b.blocks) block.shrink(rows);
    b.index.shrink(rows);
    return result;
  });
  if (!read) {
    // The prefix matches TableBlock's allocation failure, which surfaces as MemoryError instead of
    // a generic error.
    if (read.error().message().starts_with("Not enough memory")) return PyErr_NoMemory();
    return set_python_error(read.error());
  }

  PyRef blocks = PyRef::steal(PyList_New(0));
  if (!blocks) return nullptr;
  // The record type stays None unless a record-type column was requested.
  PyRef record_type = PyRef::borrow(Py_None);
  for (std::size_t i = 0; i < b.kinds.size(); ++i) {
    // Record-type codes are returned as a flat 1-D array, paired with the position of the first
    // column in their group, and kept out of `blocks`.
    const bool codes = b.kinds[i] == ColumnKind::kRecordType;
    PyRef array = b.blocks[i].to_numpy(numpy_type_of(b.kinds[i]), codes);
    if (!array) return nullptr;
    if (codes) {
      PyRef position = to_python(std::uint64_t{b.columns[i][0].position});
      if (!position) return nullptr;
      record_type = PyRef::steal(PyTuple_Pack(2, array.get(), position.get()));
      if (!record_type) return nullptr;
      continue;
    }
    PyRef positions = positions_of(b.columns[i]);
    if (!positions) return nullptr;
    PyRef entry = PyRef::steal(PyTuple_Pack(2, array.get(), positions.get()));
    if (!entry || PyList_Append(blocks.get(), entry.get()) != 0) return nullptr;
  }
  // The index is flat: uint64 record positions for pulses, int64 positions in block for records.
  PyRef index = b.index.to_numpy(table == BulkTable::kPulses ? NPY_UINT64 : NPY_INT64, true);
  if (!index) return nullptr;
  PyRef failures = failures_to_python(read->failures);
  if (!failures) return nullptr;
  // PyTuple_Pack takes its own references; the PyRefs release theirs on return.
  return PyTuple_Pack(5, blocks.get(), index.get(), record_type.get(), failures.get(),
                      attrs->get());
}

}  // namespace

// No C++ exception may leave a CPython entry point, so any exception becomes a Python one.
PyObject* native_read_table(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    return read_table(args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vek::python
