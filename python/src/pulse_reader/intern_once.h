#pragma once

#include <Python.h>

namespace vek::python {

// The interned str `text`, made on the first call that succeeds and kept in
// `slot` for the life of the process (borrowed). Null with the Python
// exception set when it cannot be made; the next call tries again, so a
// failure never leaves a null name behind for later calls.
inline PyObject* intern_once(PyObject*& slot, const char* text) {
  if (slot == nullptr) slot = PyUnicode_InternFromString(text);
  return slot;
}

}  // namespace vek::python
