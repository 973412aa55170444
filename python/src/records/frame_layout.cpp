/*
 * Decides, for each pandas module and table description, whether a table can be given to pandas as
 * prebuilt blocks, and how. A layout is learnt once: a tiny template frame is built the dict way
 * and its block manager is read back to see which columns each block holds, the block's dtype and
 * how strings are stored. The callables needed later are bound at the same time. Results are
 * cached per pandas module under (description address, empty, string option setting), including a
 * null layout that means the dict way. States are never freed, so cached pointers stay valid.
 */
#include "records/frame_layout.h"

#include <cstdlib>
#include <memory>

#include "records/numpy_api.h"

namespace vek::python {
namespace {

bool is_string(ColumnKind kind) { return kind == ColumnKind::kRecordType; }

PyRef attribute(PyObject* object, const char* name) {
  return PyRef::steal(PyObject_GetAttrString(object, name));
}

PyRef import(const char* name) { return PyRef::steal(PyImport_ImportModule(name)); }

// What the module knows about one pandas module.
struct PandasState {
  PyRef pandas;
  // True only for pandas 3 or later that exposes create_dataframe_from_blocks and keeps its option
  // store as a dict.
  bool takes_blocks = false;
  // pandas' option values by section: whether it infers its str dtype and
  // how that dtype stores strings decide how a string column is held.
  PyRef options;
  struct Entry {
    const FrameDescription* description;
    bool empty;
    PyRef string_setting;                 // (infer_string, string_storage) when learnt
    std::unique_ptr<FrameLayout> layout;  // null: built the dict way
  };
  std::vector<Entry> entries;
};

// Layouts are kept for the life of the process and never replaced, so that a
// query may use one while another thread holds the interpreter.
std::vector<std::unique_ptr<PandasState>>& states() {
  static auto* const all = new std::vector<std::unique_ptr<PandasState>>();  // NOLINT: immortal
  return *all;
}

// pandas' major version, or 0 when it cannot be read.
long major_version(PyObject* pandas) {
  PyRef version = attribute(pandas, "__version__");
  if (!version) return PyErr_Clear(), 0;
  const char* text = PyUnicode_AsUTF8(version.get());
  if (text == nullptr) return PyErr_Clear(), 0;
  // Only the leading digits are read: "2.2.3" gives 2, "3.0.0" gives 3.
  return std::strtol(text, nullptr, 10);
}

PandasState* state_of(PyObject* pandas) {
  // Modules are told apart by object identity; a new one is probed once and appended.
  for (auto& state : states()) {
    if (state->pandas.get() == pandas) return state.get();
  }
  auto state = std::make_unique<PandasState>();
  state->pandas = PyRef::borrow(pandas);
  if (major_version(pandas) >= 3) {
    PyRef internals = import("pandas.api.internals");
    PyRef config = import("pandas._config.config");
    state->takes_blocks = internals && config &&
                          PyObject_HasAttrString(internals.get(), "create_dataframe_from_blocks");
    if (config) state->options = attribute(config.get(), "_global_config");
    if (!state->options || !PyDict_Check(state->options.get())) state->takes_blocks = false;
    // A failed import or lookup only leaves takes_blocks false, so its exception is cleared.
    PyErr_Clear();
  }
  states().push_back(std::move(state));
  return states().back().get();
}

// (infer_string, string_storage) as pandas' options hold them now.
PyRef string_setting(PyObject* options) {
  // These are borrowed lookups; a missing section or key becomes None in the tuple, so it still
  // compares equal across calls.
  PyObject* future = PyDict_GetItemString(options, "future");
  PyObject* mode = PyDict_GetItemString(options, "mode");
  PyObject* infer =
      future && PyDict_Check(future) ? PyDict_GetItemString(future, "infer_string") : nullptr;
  PyObject* storage =
      mode && PyDict_Check(mode) ? PyDict_GetItemString(mode, "string_storage") : nullptr;
  return PyRef::steal(PyTuple_Pack(2, infer ? infer : Py_None, storage ? storage : Py_None));
}

// The frame the dict way, at `rows` rows of zeros (strings: the first name).
PyRef template_frame(PyObject* pandas, const FrameDescription& description,
                     const FrameLayout& layout, std::size_t rows) {
  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  for (const TableField& field : description.columns) {
    PyRef value;
    if (is_string(field.kind)) {
      // Every row of a string column is the same interned str of the first name.
      value = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows)));
      for (std::size_t i = 0; value && i < rows; ++i) {
        PyList_SET_ITEM(value.get(), static_cast<Py_ssize_t>(i),
                        Py_NewRef(layout.string_objects.front().get()));
      }
    } else {
      npy_intp dims[1] = {static_cast<npy_intp>(rows)};
      // Zeros are made in the numpy type the column kind maps to, so pandas picks the block dtype
      // it would pick for real data.
      value = PyRef::steal(PyArray_ZEROS(1, dims, numpy_type_of(field.kind), 0));
    }
    PyRef name = PyRef::steal(
        PyUnicode_FromStringAndSize(field.name.data(), static_cast<Py_ssize_t>(field.name.size())));
    if (!value || !name || PyDict_SetItem(columns.get(), name.get(), value.get()) != 0) return {};
  }
  PyRef frame_type = attribute(pandas, "DataFrame");
  if (!frame_type) return {};
  PyRef frame = PyRef::steal(PyObject_CallOneArg(frame_type.get(), columns.get()));
  // The index column is then moved out by pop and set_index, as dict_frame does for real tables.
  if (!frame || !description.index_column) return frame;
  PyRef series =
      PyRef::steal(PyObject_CallMethod(frame.get(), "pop", "O", layout.index_name.get()));
  if (!series) return {};
  return PyRef::steal(PyObject_CallMethod(frame.get(), "set_index", "O", series.get()));
}

// Reads the blocks of `frame` into `layout`; false when they are laid out in
// a way this module does not build (or on a Python error, with it set).
bool read_blocks(const FrameDescription& description, PyObject* frame, bool empty,
                 FrameLayout& layout) {
  PyRef manager = attribute(frame, "_mgr");
  PyRef blocks = manager ? attribute(manager.get(), "blocks") : PyRef();
  PyRef sequence = blocks ? PyRef::steal(PySequence_Fast(blocks.get(), "blocks")) : PyRef();
  PyRef arrays = import("pandas.arrays");
  if (!sequence || !arrays) return false;
  PyRef arrow_strings = attribute(arrays.get(), "ArrowStringArray");
  PyRef python_strings = attribute(arrays.get(), "StringArray");
  if (!arrow_strings || !python_strings) return false;
  // With no index column this is columns.size(), which no position reaches, so nothing is shifted
  // below.
  const std::size_t index_column = description.index_column.value_or(description.columns.size());
  // A SIZE_MAX pair marks a column that no block has placed.
  layout.slot_of_column.assign(description.columns.size(), {SIZE_MAX, SIZE_MAX});
  std::size_t placed = 0;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
  for (Py_ssize_t b = 0; b < count; ++b) {
    PyObject* block = PySequence_Fast_GET_ITEM(sequence.get(), b);
    PyRef values = attribute(block, "values");
    PyRef locs_object = attribute(block, "mgr_locs");
    PyRef locs_array = locs_object ? attribute(locs_object.get(), "as_array") : PyRef();
    if (!values || !locs_array) return false;
    // The locations are converted to a C-contiguous intp array; the same array is kept as the
    // plan's placement.
    PyRef locs = PyRef::steal(PyArray_FROM_OTF(locs_array.get(), NPY_INTP, NPY_ARRAY_CARRAY));
    if (!locs) return false;
    BlockPlan plan;
    const auto* positions =
        static_cast<const npy_intp*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(locs.get())));
    const npy_intp members = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(locs.get()));
    for (npy_intp m = 0; m < members; ++m) {
      std::size_t position = static_cast<std::size_t>(positions[m]);
      // mgr_locs count the frame's columns, which exclude the index column, so positions at or
      // past it shift up by one. For description [a, idx, b, c] with index 1, locs 0, 1, 2 become
      // 0, 2, 3.
      if (position >= index_column) ++position;
      if (position >= description.columns.size()) return false;
      plan.columns.push_back(position);
    }
    placed += plan.columns.size();
    if (PyArray_Check(values.get())) {
      auto* array = reinterpret_cast<PyArrayObject*>(values.get());
      // A numpy block must be 2-D, C-contiguous and have one row per placed column, matching how
      // BlockTable lays out memory.
      if (PyArray_NDIM(array) != 2 || PyArray_DIM(array, 0) != members ||
          !PyArray_IS_C_CONTIGUOUS(array)) {
        return false;
      }
      plan.type_num = PyArray_TYPE(array);
      plan.item_bytes = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
      plan.numeric = plan.type_num != NPY_OBJECT;
      for (std::size_t position : plan.columns) {
        const ColumnKind kind = description.columns[position].kind;
        // A numeric block must hold each column kind's exact numpy type, and a string column
        // inside one is accepted only for an empty frame. An object block must hold only string
        // columns.
        const bool fits = plan.numeric
                              ? (is_string(kind) ? empty : numpy_type_of(kind) == plan.type_num)
                              : is_string(kind);
        if (!fits) return false;
      }
    } else {
      // Anything that is not an ndarray is an extension array, which is accepted only for a single
      // string column.
      if (members != 1 || !is_string(description.columns[plan.columns.front()].kind)) return false;
      plan.numeric = false;
      plan.array_type = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(values.get())));
      plan.dtype = attribute(values.get(), "dtype");
      if (!plan.dtype) return false;
      // Exactly ArrowStringArray means Arrow-held bytes, and a StringArray subclass with
      // _simple_new means shared str objects; any other array type is unsupported.
      if (plan.array_type.get() == arrow_strings.get()) {
        plan.holding = StringHolding::kArrowStrings;
      } else if (PyObject_IsSubclass(plan.array_type.get(), python_strings.get()) == 1 &&
                 PyObject_HasAttrString(plan.array_type.get(), "_simple_new")) {
        plan.holding = StringHolding::kStringArray;
      } else {
        return false;
      }
    }
    for (std::size_t row = 0; row < plan.columns.size(); ++row) {
      layout.slot_of_column[plan.columns[row]] = {layout.blocks.size(), row};
    }
    plan.placement = std::move(locs);
    layout.blocks.push_back(std::move(plan));
  }
  // The number of placed columns, plus the index column, must equal the description's column
  // count.
  if (placed + (description.index_column ? 1 : 0) != description.columns.size()) return false;
  layout.columns = attribute(frame, "columns");
  return static_cast<bool>(layout.columns);
}

// Everything a frame of this layout needs from pandas and pyarrow.
bool bind_callables(PyObject* pandas, FrameLayout& layout) {
  PyRef internals = import("pandas.api.internals");
  if (!internals) return false;
  layout.create_from_blocks = attribute(internals.get(), "create_dataframe_from_blocks");
  layout.range_index_type = attribute(pandas, "RangeIndex");
  layout.index_type = attribute(pandas, "Index");
  if (!layout.create_from_blocks || !layout.range_index_type || !layout.index_type) return false;
  // _view where this pandas has it (a new Index sharing the values), else copy.
  layout.columns_view_name = PyRef::steal(PyUnicode_InternFromString(
      PyObject_HasAttrString(layout.columns.get(), "_view") ? "_view" : "copy"));
  if (!layout.columns_view_name) return false;
  for (const BlockPlan& plan : layout.blocks) {
    // pyarrow is imported only when some block holds Arrow strings, and it is bound once, since
    // every such block uses the same importer.
    if (plan.numeric || plan.holding != StringHolding::kArrowStrings) continue;
    PyRef pyarrow = import("pyarrow");
    PyRef array_type = pyarrow ? attribute(pyarrow.get(), "Array") : PyRef();
    if (!array_type) return false;
    layout.pyarrow_import = attribute(array_type.get(), "_import_from_c");
    return static_cast<bool>(layout.pyarrow_import);
  }
  return true;
}

// The layout, or null: unsupported (no exception) or failed (exception set).
std::unique_ptr<FrameLayout> learn_layout(PyObject* pandas, const FrameDescription& description,
                                          bool empty) {
  auto layout = std::make_unique<FrameLayout>();
  for (std::string_view name : description.string_names) {
    PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (text == nullptr) return nullptr;
    // Interning makes each name one shared str object, which every row with its code points at.
    PyUnicode_InternInPlace(&text);
    layout->string_objects.push_back(PyRef::steal(text));
  }
  if (description.index_column) {
    const std::string_view name = description.columns[*description.index_column].name;
    layout->index_name = PyRef::steal(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!layout->index_name) return nullptr;
  }
  // An empty table learns from a 0-row template and any other table from a 1-row template, because
  // read_blocks accepts string columns in numeric blocks only when empty.
  PyRef frame = template_frame(pandas, description, *layout, empty ? 0 : 1);
  // A template failure returns with the exception still set, which frame_layout treats as a
  // failure rather than as unsupported.
  if (!frame) return nullptr;
  if (!read_blocks(description, frame.get(), empty, *layout) || !bind_callables(pandas, *layout)) {
    PyErr_Clear();  // laid out some other way: the dict way still works
    return nullptr;
  }
  return layout;
}

}  // namespace

const FrameLayout* frame_layout(PyObject* pandas, const FrameDescription& description, bool empty) {
  if (!ensure_numpy_api()) return nullptr;
  PandasState* state = state_of(pandas);
  // A pandas that cannot take blocks always gets null, which means the dict way.
  if (!state->takes_blocks) return nullptr;
  PyRef setting = PyRef::borrow(Py_None);
  // The string setting is read only when the description has a string column; otherwise it stays
  // None, so option changes never split the cache.
  for (const TableField& field : description.columns) {
    if (!is_string(field.kind)) continue;
    setting = string_setting(state->options.get());
    if (!setting) return nullptr;
    break;
  }
  for (const auto& entry : state->entries) {
    if (entry.description != &description || entry.empty != empty) continue;
    // A description is learnt again when pandas' string options change, because they decide how
    // string blocks are held.
    const int same = PyObject_RichCompareBool(entry.string_setting.get(), setting.get(), Py_EQ);
    if (same < 0) return nullptr;
    if (same == 1) return entry.layout.get();
  }
  auto layout = learn_layout(pandas, description, empty);
  // Errors are not cached, so a later call retries; an unsupported result is cached as a null
  // layout so it is not learnt again.
  if (!layout && PyErr_Occurred()) return nullptr;
  state->entries.push_back({&description, empty, std::move(setting), std::move(layout)});
  return state->entries.back().layout.get();
}

}  // namespace vek::python
