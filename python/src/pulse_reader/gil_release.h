#pragma once

#include <Python.h>

namespace vek::python {

// Releases the interpreter lock for its own scope and takes it back on every
// way out, exceptions included. Nothing inside may touch a Python object.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `work` without the interpreter lock and returns its result.
template <typename Work>
auto without_gil(Work&& work) {
  GilRelease released;
  return work();
}

}  // namespace vek::python
