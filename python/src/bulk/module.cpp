/*
 * Builds the extension module vek_pulse._native, which exposes three fastcall functions and three
 * tuples of names as module constants. Every step that can fail returns null with the Python error
 * already set, and PyRef drops whatever was built so far. The init entry point also turns any
 * escaping C++ exception into a Python exception, so none crosses into the interpreter.
 */
#include <Python.h>

#include "bulk/describe.h"
#include "bulk/read_table.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/records/record.h"
#include "pulse_reader/table_fields.h"

// The private native half of the vek_pulse package: whole-file reads and
// file facts. Its callers in vek_pulse check and document the arguments.

namespace vek::python {
namespace {

// Each function's real signature takes a keyword-name tuple, which METH_FASTCALL | METH_KEYWORDS
// declares. The cast through a plain function pointer only lets it sit in the PyCFunction slot.
// The all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"read_table", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_read_table)),
     METH_FASTCALL | METH_KEYWORDS, "Reads a whole-file table as blocks of columns."},
    {"aperture_record_counts",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_aperture_record_counts)),
     METH_FASTCALL | METH_KEYWORDS, "The file's apertures and their record counts."},
    {"describe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_describe)),
     METH_FASTCALL | METH_KEYWORDS, "What the file's header, metadata and index say."},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 declares a module with no per-module state, created once per process.
PyModuleDef kModuleDef = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vek_pulse._native",
    .m_doc = "Native whole-file reading for vek_pulse.",
    .m_size = -1,
    .m_methods = kMethods,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

// Returns a tuple of the field names in array order, or a null PyRef with the exception set.
// PyTuple_SET_ITEM steals the reference, hence release().
template <std::size_t N>
PyRef field_names(const std::array<TableField, N>& fields) {
  PyRef names = PyRef::steal(PyTuple_New(N));
  if (!names) return {};
  for (std::size_t i = 0; i < N; ++i) {
    PyRef name = to_python(fields[i].name);
    if (!name) return {};
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name.release());
  }
  return names;
}

// The module, with RECORD_TYPE_NAMES (the name of each record type code that
// read_table returns) and the fields of each table in table order.
PyObject* create_module() {
  PyRef module = PyRef::steal(PyModule_Create(&kModuleDef));
  if (!module) return nullptr;
  // The tuple position is the record type code: codes 0 to 7 are each passed through
  // record_type_name.
  constexpr std::size_t kTypes = 8;
  PyRef names = PyRef::steal(PyTuple_New(kTypes));
  if (!names) return nullptr;
  for (std::size_t i = 0; i < kTypes; ++i) {
    PyRef name = to_python(record_type_name(static_cast<RecordType>(i)));
    if (!name) return nullptr;
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name.release());
  }
  // PyModule_AddObjectRef adds its own reference, so `names` still drops ours on return.
  if (PyModule_AddObjectRef(module.get(), "RECORD_TYPE_NAMES", names.get()) < 0) return nullptr;
  PyRef pulse_fields = field_names(kPulseFields);
  if (!pulse_fields ||
      PyModule_AddObjectRef(module.get(), "PULSE_FIELDS", pulse_fields.get()) < 0) {
    return nullptr;
  }
  PyRef record_fields = field_names(kRecordFields);
  if (!record_fields ||
      PyModule_AddObjectRef(module.get(), "RECORD_FIELDS", record_fields.get()) < 0) {
    return nullptr;
  }
  return module.release();
}

}  // namespace
}  // namespace vek::python

// The function name must be PyInit_ followed by the last part of the module name, "_native".
PyMODINIT_FUNC PyInit__native() {
  try {
    return vek::python::create_module();
  } catch (...) {
    return vek::python::raise_current_exception();
  }
}
