#define VEK_NUMPY_API_OWNER
#include "records/numpy_api.h"

namespace vek::python {

bool ensure_numpy_api() {
  // Imports from numpy._core or numpy.core as the installed major version
  // requires; cheap once the table is set.
  return PyArray_ImportNumPyAPI() == 0;
}

void free_column_buffer(PyObject* capsule) {
  std::free(PyCapsule_GetPointer(capsule, nullptr));
}

}  // namespace vek::python
