#define VEK_NUMPY_API_OWNER
#include "records/numpy_api.h"

#include "common/column_memory.h"

namespace vek::python {
namespace {

void free_owned_memory(PyObject* capsule) {
  free_column_memory(PyCapsule_GetPointer(capsule, nullptr));
}

}  // namespace

bool ensure_numpy_api() {
  // Imports from numpy._core or numpy.core as the installed major version
  // requires; cheap once the table is set.
  return PyArray_ImportNumPyAPI() == 0;
}

PyRef column_memory_owner(void* data) {
  PyRef capsule = PyRef::steal(PyCapsule_New(data, nullptr, free_owned_memory));
  if (!capsule) free_column_memory(data);
  return capsule;
}

PyRef owned_array(void* data, int nd, npy_intp* dims, int type) {
  PyRef owner = column_memory_owner(data);
  if (!owner) return {};
  PyRef array = PyRef::steal(PyArray_SimpleNewFromData(nd, dims, type, data));
  if (!array) return {};
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) != 0) {
    return {};
  }
  return array;
}

}  // namespace vek::python
