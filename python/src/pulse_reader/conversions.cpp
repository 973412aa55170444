/*
 * Converts Python arguments to C++ values and C++ values back to Python objects. Each
 * *_from_python function either returns the value or sets a Python exception and returns an error
 * result, so callers just pass the failure up. The to_python overloads return a new reference, or
 * a null PyRef with the exception set. prefix_argument_error rewrites a TypeError so it names the
 * argument that caused it. Conversions are strict: a str is never taken as a sequence, and only
 * real booleans are taken as bool.
 */
#include "pulse_reader/conversions.h"

#include <cstring>
#include <limits>

namespace vek::python {
namespace {

constexpr const char* kCannotConvert = "'%.200s' object cannot be converted to '%s'";
constexpr const char* kTooBigForU32 = "int too big to convert";
constexpr const char* kArgumentPrefix = "argument '%s': %S";

// NumPy's boolean scalar type, recognised by name so that NumPy need not be
// imported to check an argument ("numpy.bool" since NumPy 2, "numpy.bool_" before).
bool is_numpy_bool(PyObject* object) {
  // tp_name of a type defined in C includes its module, so both names are compared whole.
  const char* name = Py_TYPE(object)->tp_name;
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

}  // namespace

void raise_not_convertible(PyObject* object, const char* target) {
  PyErr_Format(PyExc_TypeError, kCannotConvert, Py_TYPE(object)->tp_name, target);
}

// The size is taken from the UTF-8 view, so embedded NUL characters survive the copy. A str
// containing lone surrogates cannot be encoded and fails here.
PyResult<std::string> text_from_python(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    raise_not_convertible(object, "str");
    return python_error();
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) return python_error();
  return std::string(utf8, static_cast<std::size_t>(size));
}

// PyNumber_Index accepts int and objects with __index__ and rejects float. A negative value raises
// OverflowError.
PyResult<std::uint64_t> u64_from_python(PyObject* object) {
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return python_error();
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // -1 is also the valid value 2**64-1, so only a pending error marks failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return python_error();
  return static_cast<std::uint64_t>(value);
}

PyResult<std::uint32_t> u32_from_python(PyObject* object) {
  auto value = u64_from_python(object);
  if (!value) return python_error();
  // For example, 4294967296 (2**32) passes the u64 step but raises OverflowError here.
  if (*value > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, kTooBigForU32);
    return python_error();
  }
  return static_cast<std::uint32_t>(*value);
}

PyResult<float> f32_from_python(PyObject* object) {
  // Accepts any object PyFloat_AsDouble can convert, not just float. -1.0 is a valid result, so
  // the pending error decides.
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return python_error();
  // Rounds to nearest; magnitudes beyond the float range become infinities.
  return static_cast<float>(value);
}

// Only True, False and NumPy booleans pass; 0, 1 and other truthy objects raise TypeError.
PyResult<bool> bool_from_python(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) return python_error();
    return truth != 0;
  }
  raise_not_convertible(object, "bool");
  return python_error();
}

// Returns the borrowed object unchanged; dict subclasses pass the check.
PyResult<PyObject*> dict_from_python(PyObject* object) {
  if (!PyDict_Check(object)) {
    raise_not_convertible(object, "dict");
    return python_error();
  }
  return object;
}

PyResult<Py_ssize_t> sequence_length(PyObject* object) {
  // A str is a sequence of str, but a list of them was surely meant.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise_not_convertible(object, "Sequence");
    return python_error();
  }
  // PySequence_Size fails for a type without a length, even if PySequence_Check accepted it.
  const Py_ssize_t length = PySequence_Size(object);
  if (length < 0) return python_error();
  return length;
}

// Does nothing when no error is pending, and leaves any exception other than TypeError untouched.
// For example, a TypeError from a bad `threads` becomes "argument 'threads': 'str' object cannot
// be converted to 'int'". The original exception's cause is carried over to the new one.
void prefix_argument_error(const char* name) {
  if (!PyErr_Occurred()) return;
  PyRef raised = PyRef::steal(PyErr_GetRaisedException());
  if (Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    PyErr_SetRaisedException(raised.release());
    return;
  }
  PyRef message = PyRef::steal(PyUnicode_FromFormat(kArgumentPrefix, name, raised.get()));
  if (!message) return;
  PyRef replacement = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!replacement) return;
  if (PyObject* cause = PyException_GetCause(raised.get())) {
    PyException_SetCause(replacement.get(), cause);  // steals `cause`
  }
  PyErr_SetRaisedException(replacement.release());
}

// Each overload gives a new reference, or null with the error set when the object cannot be made.
PyRef to_python(std::uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }
PyRef to_python(std::uint32_t value) { return PyRef::steal(PyLong_FromUnsignedLong(value)); }
PyRef to_python(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }
PyRef to_python(float value) {
  return PyRef::steal(PyFloat_FromDouble(static_cast<double>(value)));
}
PyRef to_python(bool value) { return PyRef::steal(PyBool_FromLong(value ? 1 : 0)); }
// A null errors argument means strict decoding, so invalid UTF-8 raises UnicodeDecodeError.
PyRef to_python(std::string_view utf8) {
  return PyRef::steal(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

}  // namespace vek::python
