#include "pulse_reader/pulse_reader_type.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/copy_apertures_method.h"
#include "pulse_reader/docstrings.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/filter_choice.h"
#include "pulse_reader/record_queries.h"
#include "pulse_reader/table_attributes.h"

namespace vek::python {
namespace {

constexpr const char* kClosedReader =
    "PulseReader cannot be used after the pulse file has been closed!";

constexpr const char* kReaderParameters[] = {"file_name", "pulse_filter", "pulse_filter_kwargs"};
constinit const ArgParser kReaderArgs("PulseReader", kReaderParameters, 1);
constexpr const char* kExitParameters[] = {"_exc_type", "_exc_value", "_traceback"};
constinit const ArgParser kExitArgs("__exit__", kExitParameters, 3);

// Created once at module initialisation and kept for the life of the process.
PyTypeObject* g_pulse_reader_type = nullptr;

// ---- Construction --------------------------------------------------------

// json.loads of the metadata text; opening has already required a JSON object.
PyResult<PyRef> load_metadata(std::string_view text) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return python_error();
  PyRef loads = PyRef::steal(PyObject_GetAttrString(json.get(), "loads"));
  if (!loads) return python_error();
  PyRef text_object = to_python(text);
  if (!text_object) return python_error();
  PyRef metadata = PyRef::steal(PyObject_CallOneArg(loads.get(), text_object.get()));
  if (!metadata) return python_error();
  return metadata;
}

// ---- Type slots ----------------------------------------------------------

// PulseReader(file_name, pulse_filter=None, pulse_filter_kwargs=None): opens
// the file and builds everything the reader keeps; a failure leaves nothing
// open. `type` is the PulseReader class.
PyObject* reader_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) {
  try {
    std::array<PyObject*, 3> values{};
    if (!kReaderArgs.parse(args, PyVectorcall_NARGS(nargsf), kwnames, values)) return nullptr;
    auto file_name = argument("file_name", values[0], text_from_python);
    if (!file_name) return nullptr;
    auto filter_arguments = resolve_filter_arguments(values[1], values[2]);
    if (!filter_arguments) return nullptr;

    // The file is opened before the filter is looked at, so that a file that
    // cannot be opened is what gets reported.
    auto file = vek::PulseFileReader::open(*file_name);
    if (!file) return set_python_error(file.error());
    auto standing_filter = resolve_filter_settings(*filter_arguments, std::nullopt);
    if (!standing_filter) return nullptr;
    PyRef pandas = PyRef::steal(PyImport_ImportModule("pandas"));
    if (!pandas) return nullptr;
    auto attributes = build_attribute_dict(*file_name, *file);
    if (!attributes) return nullptr;
    auto metadata = load_metadata(file->metadata_text());
    if (!metadata) return nullptr;

    auto* reader_type = reinterpret_cast<PyTypeObject*>(type);
    PyObject* object = reader_type->tp_alloc(reader_type, 0);
    if (object == nullptr) return nullptr;
    PulseReaderObject* reader = as_reader(object);
    std::construct_at(&reader->file_reader, std::move(*file));
    std::construct_at(&reader->standing_filter, *standing_filter);
    std::construct_at(&reader->pandas_module, std::move(pandas));
    std::construct_at(&reader->attribute_dict, std::move(*attributes));
    std::construct_at(&reader->metadata, std::move(*metadata));
    std::construct_at(&reader->use_state, 0);
    return object;
  } catch (...) {
    return raise_current_exception();
  }
}

// `PulseReader.__new__` called directly takes the same road as a call.
PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return PyVectorcall_Call(reinterpret_cast<PyObject*>(type), args, kwargs);
}

// The metadata dict is the caller's to change, so it can come to refer back
// to the reader; the collector must see the reader's references.
int reader_traverse(PyObject* self, visitproc visit, void* arg) {
  PulseReaderObject* reader = as_reader(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reader->pandas_module.get());
  Py_VISIT(reader->attribute_dict.get());
  Py_VISIT(reader->metadata.get());
  return 0;
}

void reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  PulseReaderObject* reader = as_reader(self);
  std::destroy_at(&reader->use_state);
  std::destroy_at(&reader->metadata);
  std::destroy_at(&reader->attribute_dict);
  std::destroy_at(&reader->pandas_module);
  std::destroy_at(&reader->standing_filter);
  // Closes the file if the reader is still open.
  std::destroy_at(&reader->file_reader);
  type->tp_free(self);
  Py_DECREF(type);
}

// ---- Methods -------------------------------------------------------------

PyObject* close_file(PulseReaderObject* reader) {
  auto use = UseGuard::exclusive(reader);
  if (!use) return nullptr;
  // Releasing the core reader closes its file and frees its index.
  reader->file_reader.reset();
  Py_RETURN_NONE;
}

// close(): closes the file; a closed reader stays closed. Exclusive use.
PyObject* reader_close(PyObject* self, PyObject*) {
  try {
    return close_file(as_reader(self));
  } catch (...) {
    return raise_current_exception();
  }
}

// __enter__(): the reader itself, once shared use could be taken.
PyObject* reader_enter(PyObject* self, PyObject*) {
  try {
    if (!UseGuard::check_shared(as_reader(self))) return nullptr;
    return Py_NewRef(self);
  } catch (...) {
    return raise_current_exception();
  }
}

// __exit__(_exc_type, _exc_value, _traceback): closes like close().
PyObject* reader_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    // The three arguments are required but never examined, so that an
    // exception raised in the `with` block reaches the caller.
    std::array<PyObject*, 3> values{};
    if (!kExitArgs.parse(args, nargs, kwnames, values)) return nullptr;
    return close_file(as_reader(self));
  } catch (...) {
    return raise_current_exception();
  }
}

template <typename Function>
PyCFunction as_c_function(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The record queries and the copy live in files of their own.
PyMethodDef kReaderMethods[] = {
    {"get_all_records", as_c_function(reader_get_all_records), METH_FASTCALL | METH_KEYWORDS,
     kGetAllRecordsDoc},
    {"get_pulses", as_c_function(reader_get_pulses), METH_FASTCALL | METH_KEYWORDS, kGetPulsesDoc},
    {"copy_apertures_to_new_file", as_c_function(reader_copy_apertures_to_new_file),
     METH_FASTCALL | METH_KEYWORDS, kCopyAperturesToNewFileDoc},
    {"close", as_c_function(reader_close), METH_NOARGS, kCloseDoc},
    {"__enter__", as_c_function(reader_enter), METH_NOARGS, kEnterDoc},
    {"__exit__", as_c_function(reader_exit), METH_FASTCALL | METH_KEYWORDS, kExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Getters (read-only properties, each in shared use while it runs) -----

// Runs `read` on the reader's open file, in shared use; raises the
// closed-reader error when the file is closed.
template <typename Read>
PyObject* read_open_file(PyObject* self, Read read) {
  try {
    PulseReaderObject* reader = as_reader(self);
    auto use = UseGuard::shared(reader);
    if (!use) return nullptr;
    const vek::PulseFileReader* file = open_file_reader(reader);
    if (file == nullptr) return nullptr;
    return read(*file);
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_get_apertures(PyObject* self, void*) {
  return read_open_file(self, [](const vek::PulseFileReader& file) -> PyObject* {
    // A new list each time, so that callers cannot change the reader's own.
    const auto apertures = file.apertures();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(apertures.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < apertures.size(); ++i) {
      PyRef item = to_python(apertures[i]);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list.release();
  });
}

PyObject* reader_get_metadata(PyObject* self, void*) {
  try {
    PulseReaderObject* reader = as_reader(self);
    auto use = UseGuard::shared(reader);
    if (!use) return nullptr;
    // Kept after close: the dict is the reader's own, not the file's.
    return Py_NewRef(reader->metadata.get());
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_get_trimmed(PyObject* self, void*) {
  return read_open_file(
      self, [](const vek::PulseFileReader& file) { return to_python(file.trimmed()).release(); });
}

// Without setters, assigning to a property raises AttributeError.
PyGetSetDef kReaderProperties[] = {
    {"apertures", reader_get_apertures, nullptr, nullptr, nullptr},
    {"metadata", reader_get_metadata, nullptr, nullptr, nullptr},
    {"trimmed", reader_get_trimmed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- The type spec -------------------------------------------------------

PyType_Slot kReaderSlots[] = {
    {Py_tp_doc, const_cast<char*>(kPulseReaderDoc)},
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(reader_traverse)},
    {Py_tp_methods, kReaderMethods},
    {Py_tp_getset, kReaderProperties},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class cannot be subclassed. No clear slot: the
// dicts the reader refers to break any cycle through it when they are cleared.
PyType_Spec kReaderSpec = {
    .name = "builtins.PulseReader",
    .basicsize = static_cast<int>(sizeof(PulseReaderObject)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    .slots = kReaderSlots,
};

}  // namespace

PyTypeObject* create_pulse_reader_type() {
  if (g_pulse_reader_type != nullptr) return g_pulse_reader_type;
  PyObject* type = PyType_FromSpec(&kReaderSpec);
  if (type == nullptr) return nullptr;
  g_pulse_reader_type = reinterpret_cast<PyTypeObject*>(type);
  // The slot table of this interpreter version cannot set the vectorcall entry.
  g_pulse_reader_type->tp_vectorcall = reader_vectorcall;
  return g_pulse_reader_type;
}

vek::PulseFileReader* open_file_reader(PulseReaderObject* reader) {
  if (!reader->file_reader) {
    PyErr_SetString(PyExc_RuntimeError, kClosedReader);
    return nullptr;
  }
  return &*reader->file_reader;
}

}  // namespace vek::python
