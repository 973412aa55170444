#include <Python.h>

#include <cstdint>

#include "pulse_reader/errors.h"
#include "pulse_reader/merge_function.h"
#include "pulse_reader/pulse_filter_type.h"
#include "pulse_reader/pulse_reader_type.h"
#include "pulse_reader/py_ref.h"
#include "pulse_reader/py_result.h"

namespace vek::python {
namespace {

constexpr const char* kSecondInterpreter =
    "vek_pulse_reader cannot be loaded in more than one interpreter of a process";

// No per-module state. A size of 0 rather than -1 makes the interpreter call
// the initialisation function on every import instead of copying a cached
// module, so that the checks below see every interpreter that imports it.
PyModuleDef kModuleDef = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vek_pulse_reader",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

// The classes and the module are process-wide, so they belong to the one
// interpreter that first initialised the module.
PyObject* g_module = nullptr;
std::int64_t g_interpreter_id = -1;

// Adds `value` under `name` and appends the name to `__all__`, which the first
// addition creates.
PyStatus add_public(PyObject* module, const char* name, PyObject* value) {
  PyObject* found = nullptr;
  if (PyObject_GetOptionalAttrString(module, "__all__", &found) < 0) return python_error();
  PyRef all = PyRef::steal(found);
  if (!all) {
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return python_error();
  }
  PyRef name_object = PyRef::steal(PyUnicode_FromString(name));
  if (!name_object || PyList_Append(all.get(), name_object.get()) < 0) return python_error();
  if (PyModule_AddObjectRef(module, name, value) < 0) return python_error();
  return {};
}

PyObject* init_module() {
  const std::int64_t interpreter_id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter_id < 0) return nullptr;
  if (g_module != nullptr) {
    if (interpreter_id != g_interpreter_id) {
      PyErr_SetString(PyExc_ImportError, kSecondInterpreter);
      return nullptr;
    }
    return Py_NewRef(g_module);
  }

  PyRef module = PyRef::steal(PyModule_Create(&kModuleDef));
  if (!module) return nullptr;
  PyRef merge_function = create_merge_function(module.get());
  if (!merge_function) return nullptr;
  if (!add_public(module.get(), "merge_pulse_files", merge_function.get())) return nullptr;
  PyTypeObject* reader_type = create_pulse_reader_type();
  if (reader_type == nullptr) return nullptr;
  if (!add_public(module.get(), "PulseReader", reinterpret_cast<PyObject*>(reader_type))) {
    return nullptr;
  }
  PyTypeObject* filter_type = create_pulse_filter_type();
  if (filter_type == nullptr) return nullptr;
  if (!add_public(module.get(), "PulseFilter", reinterpret_cast<PyObject*>(filter_type))) {
    return nullptr;
  }

  g_module = Py_NewRef(module.get());
  g_interpreter_id = interpreter_id;
  return module.release();
}

}  // namespace
}  // namespace vek::python

PyMODINIT_FUNC PyInit_vek_pulse_reader() {
  try {
    return vek::python::init_module();
  } catch (...) {
    return vek::python::raise_current_exception();
  }
}
