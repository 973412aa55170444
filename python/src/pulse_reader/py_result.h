#pragma once

#include <expected>

namespace vek::python {

// Marks a failed step whose Python exception is already set.
struct PythonErrorSet {};

// A value, or a Python exception set by the step that failed.
template <typename T>
using PyResult = std::expected<T, PythonErrorSet>;
using PyStatus = std::expected<void, PythonErrorSet>;

inline std::unexpected<PythonErrorSet> python_error() {
  return std::unexpected<PythonErrorSet>(PythonErrorSet{});
}

}  // namespace vek::python
