#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace vek::python {

// Raises a core error: RuntimeError "<prefix><message>", or the internal-failure
// exception when the error is internal. Returns nullptr for `return` chaining.
std::nullptr_t set_python_error(const vek::Error& error, std::string_view prefix = {});

// Raises the internal-failure exception with `text`, also written to stderr.
std::nullptr_t raise_internal_failure(std::string_view text);

// Turns the C++ exception being handled into a Python exception: MemoryError for
// bad_alloc, the internal-failure exception otherwise. Call only inside a catch.
std::nullptr_t raise_current_exception() noexcept;

// The internal-failure exception class (borrowed), created on first use; null
// with a Python exception set if it cannot be created.
PyObject* internal_failure_type();

}  // namespace vek::python
