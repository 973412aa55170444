#include "pulse_reader/reader_members.h"

#include <array>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/pulse_reader_type.h"

namespace vek::python {
namespace {

constexpr const char* kExitParameters[] = {"_exc_type", "_exc_value", "_traceback"};
constinit const ArgParser kExitArgs("__exit__", kExitParameters, 3);

PyObject* close_file(PulseReaderObject* reader) {
  auto use = UseGuard::exclusive(reader);
  if (!use) return nullptr;
  // Releasing the core reader closes its file and frees its index.
  reader->file_reader.reset();
  Py_RETURN_NONE;
}

}  // namespace

PyObject* reader_close(PyObject* self, PyObject*) {
  try {
    return close_file(as_reader(self));
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_enter(PyObject* self, PyObject*) {
  try {
    if (!UseGuard::check_shared(as_reader(self))) return nullptr;
    return Py_NewRef(self);
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    // The three arguments are required but never examined, so that an
    // exception raised in the `with` block reaches the caller.
    std::array<PyObject*, 3> values{};
    if (!kExitArgs.parse(args, nargs, kwnames, values)) return nullptr;
    return close_file(as_reader(self));
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_get_apertures(PyObject* self, void*) {
  try {
    PulseReaderObject* reader = as_reader(self);
    auto use = UseGuard::shared(reader);
    if (!use) return nullptr;
    const vek::PulseFileReader* file = open_file_reader(reader);
    if (file == nullptr) return nullptr;
    // A new list each time, so that callers cannot change the reader's own.
    const auto apertures = file->apertures();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(apertures.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < apertures.size(); ++i) {
      PyRef item = to_python(apertures[i]);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list.release();
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_get_metadata(PyObject* self, void*) {
  try {
    PulseReaderObject* reader = as_reader(self);
    auto use = UseGuard::shared(reader);
    if (!use) return nullptr;
    // Kept after close: the dict is the reader's own, not the file's.
    return Py_NewRef(reader->metadata.get());
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_get_trimmed(PyObject* self, void*) {
  try {
    PulseReaderObject* reader = as_reader(self);
    auto use = UseGuard::shared(reader);
    if (!use) return nullptr;
    const vek::PulseFileReader* file = open_file_reader(reader);
    if (file == nullptr) return nullptr;
    return to_python(file->trimmed()).release();
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vek::python
