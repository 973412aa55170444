/*
 * Builds the module-level merge_pulse_files function. It takes a sequence of input file names and
 * an output name, opens each input as a PulseFileReader, and passes pointers to them to
 * merge_readers. Open and merge errors are raised through set_python_error, and the wrapper turns
 * C++ exceptions into Python ones. create_merge_function binds the PyMethodDef here to the module.
 */
#include "pulse_reader/merge_function.h"

#include <array>
#include <string>
#include <vector>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/docstrings.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/merge_readers.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek::python {
namespace {

constexpr const char* kParameters[] = {"file_names", "new_file_name"};
constinit const ArgParser kMergeArgs("merge_pulse_files", kParameters, 2);

// Any sequence of str other than a str itself works, so a list or tuple is accepted, but a bare
// string is rejected rather than split into characters.
PyResult<std::vector<std::string>> file_names_from_python(PyObject* object) {
  return sequence_from_python(object, text_from_python);
}

PyObject* merge_pulse_files(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 2> values{};
  if (!kMergeArgs.parse(args, nargs, kwnames, values)) return nullptr;
  auto file_names = argument("file_names", values[0], file_names_from_python);
  if (!file_names) return nullptr;
  auto new_file_name = argument("new_file_name", values[1], text_from_python);
  if (!new_file_name) return nullptr;

  // Every input is opened before anything is written; the first that fails
  // is reported and the readers opened so far close as `readers` goes.
  std::vector<vek::PulseFileReader> readers;
  // Reserved to the exact count, so the loop's push_back calls do not reallocate.
  readers.reserve(file_names->size());
  for (const std::string& name : *file_names) {
    auto opened = vek::PulseFileReader::open(name);
    if (!opened) return set_python_error(opened.error());
    readers.push_back(std::move(*opened));
  }
  // merge_readers takes pointers into readers, so inputs must not outlive readers, which is why it
  // is cleared first below.
  std::vector<const vek::PulseFileReader*> inputs;
  inputs.reserve(readers.size());
  for (const auto& reader : readers) inputs.push_back(&reader);

  const vek::Status merged = vek::merge_readers(inputs, *new_file_name);
  // Clearing both before returning closes every input before control goes back to Python, whether
  // or not the merge succeeded.
  inputs.clear();
  readers.clear();
  if (!merged) return set_python_error(merged.error());
  Py_RETURN_NONE;
}

PyObject* module_merge_pulse_files(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  try {
    return merge_pulse_files(args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

// The function object keeps a pointer to this definition for its whole life.
PyMethodDef kMergeDef = {
    "merge_pulse_files",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_merge_pulse_files)),
    METH_FASTCALL | METH_KEYWORDS,
    kMergePulseFilesDoc,
};

}  // namespace

// The module's name becomes the function's __module__. PyCFunction_NewEx keeps its own reference,
// so module_name may be released here; a failure gives an empty PyRef with the Python exception
// set.
PyRef create_merge_function(PyObject* module) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return {};
  return PyRef::steal(PyCFunction_NewEx(&kMergeDef, module, module_name.get()));
}

}  // namespace vek::python
