#include "pulse_reader/pulse_reader_type.h"

#include <memory>

#include "pulse_reader/docstrings.h"
#include "pulse_reader/reader_construction.h"
#include "pulse_reader/reader_members.h"

#include "pulse_reader/copy_apertures_method.h"
#include "pulse_reader/record_queries.h"

namespace vek::python {
namespace {

constexpr const char* kClosedReader =
    "PulseReader cannot be used after the pulse file has been closed!";

// Created once at module initialisation and kept for the life of the process.
PyTypeObject* g_pulse_reader_type = nullptr;

template <typename Function>
PyCFunction as_c_function(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef kReaderMethods[] = {
    // ---- Methods implemented in other files are registered here, e.g. ----
    {"get_all_records", as_c_function(reader_get_all_records), METH_FASTCALL | METH_KEYWORDS,
     kGetAllRecordsDoc},
    {"get_pulses", as_c_function(reader_get_pulses), METH_FASTCALL | METH_KEYWORDS,
     kGetPulsesDoc},
    {"copy_apertures_to_new_file", as_c_function(reader_copy_apertures_to_new_file),
     METH_FASTCALL | METH_KEYWORDS, kCopyAperturesToNewFileDoc},
    // ---- end of methods from other files ----
    {"close", as_c_function(reader_close), METH_NOARGS, kCloseDoc},
    {"__enter__", as_c_function(reader_enter), METH_NOARGS, kEnterDoc},
    {"__exit__", as_c_function(reader_exit), METH_FASTCALL | METH_KEYWORDS, kExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Without setters, assigning to a property raises AttributeError.
PyGetSetDef kReaderProperties[] = {
    {"apertures", reader_get_apertures, nullptr, nullptr, nullptr},
    {"metadata", reader_get_metadata, nullptr, nullptr, nullptr},
    {"trimmed", reader_get_trimmed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `PulseReader.__new__` called directly takes the same road as a call.
PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return PyVectorcall_Call(reinterpret_cast<PyObject*>(type), args, kwargs);
}

// The metadata dict is the caller's to change, so it can come to refer back
// to the reader; the collector must see the reader's references.
int reader_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* reader = reinterpret_cast<PulseReaderObject*>(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reader->pandas_module.get());
  Py_VISIT(reader->attribute_dict.get());
  Py_VISIT(reader->metadata.get());
  return 0;
}

void reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto* reader = reinterpret_cast<PulseReaderObject*>(self);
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
