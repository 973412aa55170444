#define VEK_NUMPY_API_OWNER
#include "records/numpy_api.h"

namespace vek::python {

bool ensure_numpy_api() {
  // Imports from numpy._core or numpy.core as the installed major version
  // requires; cheap once the table is set.
  return PyArray_ImportNumPyAPI() == 0;
}

}  // namespace vek::python
