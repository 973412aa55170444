#pragma once

#include <cstddef>

#include "pulse_reader/py_ref.h"

namespace vek::python {

// A pyarrow large_string array over `rows` strings whose int64 offsets
// (rows + 1 of them) and bytes lie in column memory, handed over through the
// Arrow C data interface with `import_from_c` (pyarrow.Array._import_from_c):
// no copy, and the memory is freed when pyarrow lets the buffers go. Takes
// both blocks over, freeing them itself on failure. A null PyRef with the
// Python exception set on failure.
PyRef large_string_array(PyObject* import_from_c, void* offsets, void* data, std::size_t rows);

}  // namespace vek::python
