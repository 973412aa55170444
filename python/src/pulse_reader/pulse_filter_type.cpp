/*
 * Defines the PulseFilter Python class, whose instances hold one filter settings record built from
 * keyword arguments. create_pulse_filter_type builds the class once from kFilterSpec and then
 * installs filter_vectorcall, so a call of the class and a direct __new__ both end up in that
 * function. There the keywords are parsed and turned into settings, the object is allocated, and
 * its C++ members are constructed in place. filter_dealloc destroys those members in reverse
 * order. is_pulse_filter and settings_of let other files check for a filter and read it.
 */
#include "pulse_reader/pulse_filter_type.h"

#include <memory>
#include <span>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/docstrings.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/filter_kwargs.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {
namespace {

// Created once at module initialisation and kept for the life of the process.
PyTypeObject* g_pulse_filter_type = nullptr;

// No named parameters, none required, and extra keywords accepted, so the call's keywords are
// handed on through `kwargs` to settings_from_kwargs.
constinit const ArgParser kFilterArgs("PulseFilter", std::span<const char* const>(), 0,
                                      /*takes_extra_keywords=*/true);

PyObject* filter_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) {
  try {
    PyRef kwargs;
    if (!kFilterArgs.parse(args, PyVectorcall_NARGS(nargsf), kwnames, {}, &kwargs)) return nullptr;
    auto settings = settings_from_kwargs(kwargs.get());
    if (!settings) return nullptr;

    auto* filter_type = reinterpret_cast<PyTypeObject*>(type);
    // The PyRef owns the new object until release() hands it to the caller, so an early return
    // drops it.
    PyRef object = PyRef::steal(filter_type->tp_alloc(filter_type, 0));
    if (!object) return nullptr;
    auto* filter = reinterpret_cast<PulseFilterObject*>(object.get());
    // tp_alloc gives raw memory, so the C++ members must be constructed in place before the object
    // is returned.
    std::construct_at(&filter->settings, *settings);
    std::construct_at(&filter->use_state, 0);
    return object.release();
  } catch (...) {
    return raise_current_exception();
  }
}

// `PulseFilter.__new__` called directly takes the same road as a call.
PyObject* filter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return PyVectorcall_Call(reinterpret_cast<PyObject*>(type), args, kwargs);
}

void filter_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* filter = reinterpret_cast<PulseFilterObject*>(self);
  // Members go in reverse order of construction. The type is read before tp_free and released
  // after it, because each instance holds a reference to its heap type.
  std::destroy_at(&filter->use_state);
  std::destroy_at(&filter->settings);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kFilterSlots[] = {
    {Py_tp_doc, const_cast<char*>(kPulseFilterDoc)},
    {Py_tp_new, reinterpret_cast<void*>(filter_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(filter_dealloc)},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
PyType_Spec kFilterSpec = {
    .name = "builtins.PulseFilter",
    .basicsize = static_cast<int>(sizeof(PulseFilterObject)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = kFilterSlots,
};

}  // namespace

PyTypeObject* create_pulse_filter_type() {
  // A second call returns the cached class instead of creating another.
  if (g_pulse_filter_type != nullptr) return g_pulse_filter_type;
  PyObject* type = PyType_FromSpec(&kFilterSpec);
  if (type == nullptr) return nullptr;
  g_pulse_filter_type = reinterpret_cast<PyTypeObject*>(type);
  // The slot table of this interpreter version cannot set the vectorcall entry.
  g_pulse_filter_type->tp_vectorcall = filter_vectorcall;
  return g_pulse_filter_type;
}

bool is_pulse_filter(PyObject* object) {
  // An exact type check is enough because the class cannot be subclassed.
  return g_pulse_filter_type != nullptr && Py_IS_TYPE(object, g_pulse_filter_type);
}

vek::PulseFilterSettings settings_of(const PulseFilterObject* filter) { return filter->settings; }

}  // namespace vek::python
