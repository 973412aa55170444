/*
 * Implements the reader's copy_apertures_to_new_file method. Arguments are parsed positionally or
 * by keyword, and the reader is taken into exclusive use before any argument is converted. The
 * requested apertures are then split into found and missing against the open file's aperture
 * index. Missing ones raise a RuntimeError that lists them, unless ignore_missing_apertures is
 * true; otherwise the found ones are copied to the named file, and copy errors are raised through
 * set_python_error. The exported wrapper turns any escaping C++ exception into a Python exception.
 */
#include "pulse_reader/copy_apertures_method.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/pulse_reader_type.h"

namespace vek::python {
namespace {

constexpr const char* kNotFound = "The following apertures were not found in the file: ";

constexpr const char* kParameters[] = {"apertures", "file_name", "ignore_missing_apertures"};
constinit const ArgParser kCopyArgs("copy_apertures_to_new_file", kParameters, 2);

PyResult<std::vector<std::uint64_t>> apertures_from_python(PyObject* object) {
  return sequence_from_python(object, u64_from_python);
}

struct Selection {
  std::vector<std::uint64_t> found;
  std::vector<std::uint64_t> missing;
};

// One walk over the sorted, distinct request and the file's ascending index.
Selection select_apertures(std::vector<std::uint64_t> requested,
                           std::span<const std::uint64_t> in_file) {
  // Sorting and then dropping duplicates lets a single forward pass over in_file do the matching;
  // for example, a request of [5, 2, 5] becomes [2, 5].
  std::ranges::sort(requested);
  requested.erase(std::ranges::unique(requested).begin(), requested.end());
  Selection selection;
  auto file_it = in_file.begin();
  for (const std::uint64_t aperture : requested) {
    while (file_it != in_file.end() && *file_it < aperture) ++file_it;
    // This relies on in_file being ascending, because file_it only moves forward. With in_file [1,
    // 2, 4] and a request of [2, 3, 4], 2 is found and file_it moves to 4; 3 is missing since 4 is
    // neither below nor equal to it; 4 is found.
    if (file_it != in_file.end() && *file_it == aperture) {
      selection.found.push_back(aperture);
      ++file_it;
    } else {
      selection.missing.push_back(aperture);
    }
  }
  return selection;
}

// Builds a message ending in a list such as "[3, 7]", in ascending order because select_apertures
// sorts missing. It returns nullptr so the caller can return it directly.
std::nullptr_t raise_missing(std::span<const std::uint64_t> missing) {
  std::string text = kNotFound;
  text += '[';
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(missing[i]);
  }
  text += ']';
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  return nullptr;
}

PyObject* copy_apertures_to_new_file(PulseReaderObject* reader, PyObject* const* args,
                                     Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 3> values{};
  if (!kCopyArgs.parse(args, nargs, kwnames, values)) return nullptr;
  // Exclusive use is taken before the arguments are converted and is held until the call returns;
  // a failed guard ends the call with nullptr.
  auto use = UseGuard::exclusive(reader);
  if (!use) return nullptr;
  auto apertures = argument("apertures", values[0], apertures_from_python);
  if (!apertures) return nullptr;
  auto file_name = argument("file_name", values[1], text_from_python);
  if (!file_name) return nullptr;
  bool ignore_missing = false;
  // Null means the caller left out the third argument, so the default of false applies. A value
  // that is passed must be True, False or a NumPy boolean; ints are rejected.
  if (values[2] != nullptr) {
    auto ignore = argument("ignore_missing_apertures", values[2], bool_from_python);
    if (!ignore) return nullptr;
    ignore_missing = *ignore;
  }
  const vek::PulseFileReader* file = open_file_reader(reader);
  if (file == nullptr) return nullptr;

  // The request is moved in because select_apertures sorts and deduplicates its own copy; the
  // file's index is only viewed through the span.
  const Selection selection = select_apertures(std::move(*apertures), file->apertures());
  // The missing check comes before copy_apertures, so nothing is copied when an aperture is absent
  // and ignoring is off.
  if (!selection.missing.empty() && !ignore_missing) return raise_missing(selection.missing);
  if (auto copied = file->copy_apertures(selection.found, *file_name); !copied) {
    return set_python_error(copied.error());
  }
  Py_RETURN_NONE;
}

}  // namespace

// Uses the fast-call signature (argument array, count and keyword-name tuple). The catch keeps C++
// exceptions from unwinding into the interpreter.
PyObject* reader_copy_apertures_to_new_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  try {
    return copy_apertures_to_new_file(as_reader(self), args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vek::python
