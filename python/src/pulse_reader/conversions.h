#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pulse_reader/py_ref.h"
#include "pulse_reader/py_result.h"

namespace vek::python {

// The one place where values cross between Python and C++. Converters from
// Python leave the Python exception set when they fail; their TypeErrors
// become argument errors through `argument` below.

// A str (subclasses too) as its UTF-8 text; a str without UTF-8 encoding
// raises the interpreter's encoding error.
PyResult<std::string> text_from_python(PyObject* object);
// An int or any object with `__index__`; out of range is OverflowError.
PyResult<std::uint64_t> u64_from_python(PyObject* object);
// As `u64_from_python`, then checked to fit in 32 bits.
PyResult<std::uint32_t> u32_from_python(PyObject* object);
// The interpreter's object-to-double conversion, rounded to a 32-bit float.
PyResult<float> f32_from_python(PyObject* object);
// True, False or a NumPy boolean scalar; nothing else, ints included.
PyResult<bool> bool_from_python(PyObject* object);
// A dict (subclasses too), borrowed.
PyResult<PyObject*> dict_from_python(PyObject* object);

// Raises TypeError "'<type>' object cannot be converted to '<target>'".
void raise_not_convertible(PyObject* object, const char* target);
// Checks that `object` is a sequence other than a str; returns its length.
PyResult<Py_ssize_t> sequence_length(PyObject* object);

// A sequence (not a str) whose items each convert with `convert`.
template <typename Convert>
auto sequence_from_python(PyObject* object, Convert convert)
    -> PyResult<std::vector<typename std::invoke_result_t<Convert, PyObject*>::value_type>> {
  using Item = typename std::invoke_result_t<Convert, PyObject*>::value_type;
  auto length = sequence_length(object);
  if (!length) return python_error();
  std::vector<Item> items;
  // A __len__ that claims more than any vector can hold is a memory failure,
  // as it is for Python's own list(), not an internal one.
  if (static_cast<std::size_t>(*length) > items.max_size()) {
    PyErr_NoMemory();
    return python_error();
  }
  items.reserve(static_cast<std::size_t>(*length));
  for (Py_ssize_t i = 0; i < *length; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(object, i));
    if (!item) return python_error();
    auto value = convert(item.get());
    if (!value) return python_error();
    items.push_back(std::move(*value));
  }
  return items;
}

// Replaces a pending TypeError (of exactly that class) by a TypeError
// "argument '<name>': <message>" that keeps the replaced one's cause; any
// other pending exception stays as it is.
void prefix_argument_error(const char* name);

// Converts the argument `name` with `convert`, prefixing its TypeError.
template <typename Convert>
auto argument(const char* name, PyObject* object, Convert convert) {
  auto value = convert(object);
  if (!value) prefix_argument_error(name);
  return value;
}

// Conversions to Python; each returns a new reference, empty on failure.
PyRef to_python(std::uint64_t value);
PyRef to_python(std::uint32_t value);
PyRef to_python(double value);
PyRef to_python(float value);  // widened to a Python float
PyRef to_python(bool value);
PyRef to_python(std::string_view utf8);
// Without this, a string literal would pick the bool overload.
inline PyRef to_python(const char* utf8) { return to_python(std::string_view(utf8)); }

}  // namespace vek::python
