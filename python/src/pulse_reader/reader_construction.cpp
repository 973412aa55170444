/*
 * Implements the PulseReader constructor. reader_vectorcall first runs every step that can fail:
 * argument parsing, opening the file, resolving the standing filter, importing pandas, building
 * the attribute dict and loading the metadata. Only after that does it allocate the object and
 * move each result into the new PulseReaderObject. load_metadata turns the file's metadata text
 * into a Python object through json.loads.
 */
#include "pulse_reader/reader_construction.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/filter_choice.h"
#include "pulse_reader/pulse_filter_type.h"
#include "pulse_reader/pulse_reader_type.h"
#include "pulse_reader/reader_attributes.h"

namespace vek::python {
namespace {

constexpr const char* kParameters[] = {"file_name", "pulse_filter", "pulse_filter_kwargs"};
// Only file_name is required; an omitted pulse_filter or pulse_filter_kwargs leaves its slot in
// `values` null.
constinit const ArgParser kReaderArgs("PulseReader", kParameters, 1);

// json.loads of the metadata text; opening has already required a JSON object.
PyResult<PyRef> load_metadata(std::string_view text) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return python_error();
  PyRef loads = PyRef::steal(PyObject_GetAttrString(json.get(), "loads"));
  if (!loads) return python_error();
  PyRef text_object = to_python(text);
  if (!text_object) return python_error();
  // The result is a new reference owned by `metadata`; if json.loads fails, its exception stays
  // set for the caller.
  PyRef metadata = PyRef::steal(PyObject_CallOneArg(loads.get(), text_object.get()));
  if (!metadata) return python_error();
  return metadata;
}

}  // namespace

PyObject* reader_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) {
  try {
    std::array<PyObject*, 3> values{};
    if (!kReaderArgs.parse(args, PyVectorcall_NARGS(nargsf), kwnames, values)) return nullptr;
    auto file_name = argument("file_name", values[0], text_from_python);
    if (!file_name) return nullptr;
    auto filter_arguments = resolve_filter_arguments(values[1], values[2]);
    if (!filter_arguments) return nullptr;

    // The file is opened before the filter is looked at, so that a file that
    // cannot be opened is what gets reported.
    auto file = vek::PulseFileReader::open(*file_name);
    if (!file) return set_python_error(file.error());
    // At construction there is no earlier filter to fall back on, unlike get_pulses, which passes
    // the reader's standing filter here.
    auto standing_filter = resolve_filter_settings(*filter_arguments, std::nullopt);
    if (!standing_filter) return nullptr;
    // Imported once and kept on the reader for the table queries; if pandas is missing, the
    // ImportError is raised here, before any reader object exists.
    PyRef pandas = PyRef::steal(PyImport_ImportModule("pandas"));
    if (!pandas) return nullptr;
    auto attributes = build_attribute_dict(*file_name, *file);
    if (!attributes) return nullptr;
    auto metadata = load_metadata(file->metadata_text());
    if (!metadata) return nullptr;

    auto* reader_type = reinterpret_cast<PyTypeObject*>(type);
    // Allocation comes after every fallible step, so a failure before it has only locals to
    // unwind.
    PyObject* object = reader_type->tp_alloc(reader_type, 0);
    if (object == nullptr) return nullptr;
    auto* reader = reinterpret_cast<PulseReaderObject*>(object);
    // Moves the open file into the reader; from here on, the reader's deallocation closes it.
    std::construct_at(&reader->file_reader, std::move(*file));
    std::construct_at(&reader->standing_filter, *standing_filter);
    std::construct_at(&reader->pandas_module, std::move(pandas));
    std::construct_at(&reader->attribute_dict, std::move(*attributes));
    std::construct_at(&reader->metadata, std::move(*metadata));
    std::construct_at(&reader->use_state, 0);
    return object;
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vek::python
