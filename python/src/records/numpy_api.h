#pragma once

// Every file that touches NumPy includes this header, so that all of them
// share the one API table that numpy_api.cpp imports on first use.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL vek_pulse_reader_ARRAY_API
#ifndef VEK_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <cstdint>

#include "common/column_buffer.h"
#include "pulse_reader/py_ref.h"
#include "pulse_reader/table_fields.h"

namespace vek::python {

// Imports NumPy's C API the first time a table is built. False with a Python
// exception set when NumPy cannot be imported.
bool ensure_numpy_api();

// The NumPy type number of each kind of table column; record types travel as
// their one-byte codes.
constexpr int numpy_type_of(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kU16:
      return NPY_UINT16;
    case ColumnKind::kU32:
      return NPY_UINT32;
    case ColumnKind::kU64:
      return NPY_UINT64;
    case ColumnKind::kF32:
      return NPY_FLOAT32;
    case ColumnKind::kF64:
      return NPY_FLOAT64;
    case ColumnKind::kRecordType:
      return NPY_UINT8;
  }
  return NPY_UINT8;
}

// The NumPy type number of each column element type.
template <typename T>
constexpr int numpy_type_of();
template <>
constexpr int numpy_type_of<std::uint16_t>() {
  return NPY_UINT16;
}
template <>
constexpr int numpy_type_of<std::uint32_t>() {
  return NPY_UINT32;
}
template <>
constexpr int numpy_type_of<std::uint64_t>() {
  return NPY_UINT64;
}
template <>
constexpr int numpy_type_of<float>() {
  return NPY_FLOAT32;
}
template <>
constexpr int numpy_type_of<double>() {
  return NPY_FLOAT64;
}

// An object that frees `data` (column memory) when it goes: the base object
// of arrays and buffers over that memory. Frees `data` itself on failure.
PyRef column_memory_owner(void* data);

// A C-contiguous array of `type` over column memory, which it takes over (and
// frees at once on failure).
PyRef owned_array(void* data, int nd, npy_intp* dims, int type);

// Hands the buffer of `column` to a new one-dimensional array without copying
// it: the array's base object frees the buffer with the array.
template <typename T>
PyRef column_array(ColumnBuffer<T>& column) {
  npy_intp dims[1] = {static_cast<npy_intp>(column.size())};
  return owned_array(column.release(), 1, dims, numpy_type_of<T>());
}

}  // namespace vek::python
