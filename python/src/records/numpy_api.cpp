#define VEK_NUMPY_API_OWNER
#include "records/numpy_api.h"

#include "common/column_memory.h"

namespace vek::python {

bool ensure_numpy_api() {
  // Imports from numpy._core or numpy.core as the installed major version
  // requires; cheap once the table is set.
  return PyArray_ImportNumPyAPI() == 0;
}

void free_column_buffer(PyObject* capsule) {
  recycle_column_memory(PyCapsule_GetPointer(capsule, nullptr));
}

}  // namespace vek::python
