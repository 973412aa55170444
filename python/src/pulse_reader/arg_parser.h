#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>

#include "pulse_reader/py_ref.h"
#include "pulse_reader/py_result.h"

namespace vek::python {

// Checks the argument list of one callable, given in the vectorcall form
// (positional values, then keyword values named by `kwnames`). Every parameter
// may come by position or keyword; the first `required` must be given. Errors
// are TypeErrors worded like the interpreter's own, naming the callable.
class ArgParser {
 public:
  static constexpr std::size_t kMaxParameters = 8;

  // `parameters` must have static storage. A parser that takes extra keywords
  // (`**kwargs`) accepts no positional arguments beyond its parameters and
  // hands the unknown keywords over as a dict.
  constexpr ArgParser(const char* callable, std::span<const char* const> parameters,
                      std::size_t required, bool takes_extra_keywords = false)
      : callable_(callable),
        parameters_(parameters),
        required_(required),
        takes_extra_keywords_(takes_extra_keywords) {}

  // Fills `out` (one slot per parameter) with borrowed arguments, nullptr for
  // those not given. `extra_keywords` receives a new dict of unknown keywords
  // when the parser takes them (it stays empty when there are none).
  PyStatus parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 std::span<PyObject*> out, PyRef* extra_keywords = nullptr) const;

 private:
  PyStatus intern_names() const;
  PyObject* find_keyword(PyObject* const* kwvalues, PyObject* kwnames, std::size_t index) const;
  bool is_parameter(PyObject* keyword) const;

  const char* callable_;
  std::span<const char* const> parameters_;
  std::size_t required_;
  bool takes_extra_keywords_;
  // Interned once, on the first call; like the classes, they live as long as
  // the process.
  mutable std::array<PyObject*, kMaxParameters> interned_{};
};

}  // namespace vek::python
