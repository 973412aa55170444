#pragma once

#include <Python.h>

#include <utility>

namespace vek::python {

// Owns one reference to a Python object (or none); move-only.
class PyRef {
 public:
  PyRef() = default;

  // Takes over a new reference returned by the C API (null stays empty).
  static PyRef steal(PyObject* object) { return PyRef(object); }
  // Adds a reference to a borrowed object so that it outlives its lender.
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    // Detach first: dropping the old object may run code that reads this handle.
    PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    Py_XDECREF(old);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to a caller or to a function that steals it.
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace vek::python
