/*
 * Implements two Python entry points over a pulse file: one returns the aperture numbers with
 * their record counts as a pair of numpy arrays, the other a nested dict describing the header,
 * encoding records, metadata, attributes, per-aperture block facts and damaged apertures. Both
 * parse path and threads the same way, open the file and walk the block headers with the GIL
 * released, then build Python objects with it held. Failures return nullptr, and the exported
 * wrappers catch C++ exceptions.
 */
#include "bulk/describe.h"

#include <array>
#include <vector>

#include "bulk/bulk_plan.h"
#include "bulk/open_explained.h"
#include "bulk/table_block.h"
#include "bulk/thread_pool.h"
#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/gil_release.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/table_attributes.h"

namespace vek::python {
namespace {

constexpr const char* kParameters[] = {"path", "threads"};
const ArgParser kCountsArgs("aperture_record_counts", kParameters, 2);
const ArgParser kDescribeArgs("describe", kParameters, 2);

// Per aperture of the index, ascending: what its block header says.
struct BlockFacts {
  std::vector<std::uint64_t> apertures, offsets, counts;
  std::vector<std::uint32_t> x, y;
  std::vector<ApertureFailure> failures;
};

// The walk advances through the plan only on a match, so it expects the plan's apertures in index
// order and leaves zeros where the plan has no block. With apertures {1, 2, 3} and a plan of {1,
// 3}, aperture 2 stays zero and aperture 3 takes plan.blocks[1].
BlockFacts block_facts(const PulseFileReader& reader, std::size_t threads) {
  const BulkPlan plan = plan_bulk_read(reader, reader.apertures(), threads);
  BlockFacts facts;
  const std::size_t n = reader.apertures().size();
  facts.apertures.assign(reader.apertures().begin(), reader.apertures().end());
  facts.offsets.assign(n, 0);
  facts.counts.assign(n, 0);
  facts.x.assign(n, 0);
  facts.y.assign(n, 0);
  for (std::size_t i = 0, j = 0; i < n && j < plan.apertures.size(); ++i) {
    if (facts.apertures[i] != plan.apertures[j]) continue;
    const ApertureDetails& block = plan.blocks[j++];
    facts.offsets[i] = block.aperture_byteloc;
    facts.counts[i] = block.record_count;
    facts.x[i] = block.aperture_x;
    facts.y[i] = block.aperture_y;
  }
  facts.failures = plan.failures;
  return facts;
}

template <typename T>
PyRef array_of(const std::vector<T>& values, int type) {
  // One column of sizeof(T) bytes per value; PyErr_NoMemory sets MemoryError and returns null, so
  // the result is an empty PyRef.
  auto block = TableBlock::allocate(sizeof(T), 1, values.size());
  if (!block) return PyRef::steal(PyErr_NoMemory());
  std::copy(values.begin(), values.end(), reinterpret_cast<T*>(block->column(0)));
  return block->to_numpy(type, true);
}

struct Opened {
  std::string path;
  std::size_t threads = 1;
};

PyResult<Opened> parse(const ArgParser& parser, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  std::array<PyObject*, 2> values{};
  if (!parser.parse(args, nargs, kwnames, values)) return python_error();
  auto path = argument("path", values[0], text_from_python);
  if (!path) return python_error();
  auto threads = argument("threads", values[1], u64_from_python);
  if (!threads) return python_error();
  // threads 0 asks for one worker per available processor.
  return Opened{*path, *threads == 0 ? available_processors() : static_cast<std::size_t>(*threads)};
}

PyObject* aperture_record_counts(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto given = parse(kCountsArgs, args, nargs, kwnames);
  if (!given) return nullptr;
  // The file is opened without the GIL; a failure becomes a Python exception only once the GIL is
  // held again.
  auto opened = without_gil([&] { return open_explained(given->path); });
  if (!opened) return set_python_error(opened.error());
  const BlockFacts facts = without_gil([&] { return block_facts(*opened, given->threads); });
  PyRef apertures = array_of(facts.apertures, NPY_UINT64);
  if (!apertures) return nullptr;
  PyRef counts = array_of(facts.counts, NPY_UINT64);
  if (!counts) return nullptr;
  // PyTuple_Pack takes its own references to both arrays.
  return PyTuple_Pack(2, apertures.get(), counts.get());
}

PyStatus set(PyObject* dict, const char* key, PyRef value) {
  // A null value means its conversion already failed, so the dict is left untouched.
  if (!value || PyDict_SetItemString(dict, key, value.get()) < 0) return python_error();
  return {};
}

PyRef header_dict(const PulseFileHeader& h) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyObject* d = dict.get();
  // The && chain stops at the first failed field; the one-byte header fields are widened to
  // std::uint32_t before conversion.
  const bool ok =
      set(d, "magic",
          to_python(std::string_view(reinterpret_cast<const char*>(h.magic.data()), 4))) &&
      set(d, "aperture_count", to_python(h.aperture_count)) &&
      set(d, "metadata_length", to_python(h.metadata_length)) &&
      set(d, "encoding_record_type", to_python(std::uint32_t{h.encoding_record_type})) &&
      set(d, "encoding_record_size", to_python(std::uint32_t{h.encoding_record_size})) &&
      set(d, "encoding_record_count", to_python(std::uint32_t{h.encoding_record_count})) &&
      set(d, "record_size", to_python(h.record_size)) &&
      set(d, "data_offset", to_python(h.data_offset)) &&
      set(d, "index_offset", to_python(h.index_offset));
  if (!ok) return {};
  return dict;
}

PyRef encodings_list(const EncodingRecords& records) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const EncodingRecord& record : records) {
    PyRef dict = PyRef::steal(PyDict_New());
    // Any failure returns an empty PyRef, dropping the partly built list.
    if (!dict || !set(dict.get(), "tag", to_python(std::uint32_t{record.tag})) ||
        !set(dict.get(), "scale_code", to_python(std::uint32_t{record.scale_code})) ||
        !set(dict.get(), "scale", to_python(record.scale)) ||
        !set(dict.get(), "bias", to_python(record.bias)) ||
        PyList_Append(list.get(), dict.get()) < 0) {
      return {};
    }
  }
  return list;
}

PyRef failures_list(const std::vector<ApertureFailure>& failures) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const ApertureFailure& failure : failures) {
    PyRef aperture = to_python(failure.aperture);
    PyRef message = to_python(std::string_view(failure.message));
    if (!aperture || !message) return {};
    // Each damaged aperture becomes an (aperture, message) tuple.
    PyRef pair = PyRef::steal(PyTuple_Pack(2, aperture.get(), message.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
  }
  return list;
}

PyObject* describe(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto given = parse(kDescribeArgs, args, nargs, kwnames);
  if (!given) return nullptr;
  auto opened = without_gil([&] { return open_explained(given->path); });
  if (!opened) return set_python_error(opened.error());
  const PulseFileReader& reader = *opened;
  auto file_bytes = reader.file().size();
  if (!file_bytes) return set_python_error(file_bytes.error());
  // The attribute dict is built while the GIL is held, before the block walk releases it.
  auto attrs = build_attribute_dict(given->path, reader);
  if (!attrs) return nullptr;
  const BlockFacts facts = without_gil([&] { return block_facts(reader, given->threads); });

  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  const PulseFileHeader& h = reader.header();
  PyRef apertures = PyRef::steal(PyDict_New());
  if (!apertures) return nullptr;
  PyObject* a = apertures.get();
  // The inner apertures dict is filled before being stored in d, and index_bytes comes from the
  // header's aperture count rather than from the file; the chain stops at the first failure.
  const bool ok =
      set(d, "path", to_python(std::string_view(given->path))) &&
      set(d, "file_bytes", to_python(*file_bytes)) && set(d, "header", header_dict(h)) &&
      set(d, "encoding_records", encodings_list(reader.encoding_records())) &&
      set(d, "fps", to_python(reader.fps())) && set(d, "trimmed", to_python(reader.trimmed())) &&
      set(d, "metadata_text", to_python(std::string_view(reader.metadata_text()))) &&
      set(d, "index_bytes",
          to_python(std::uint64_t{kIndexMagicBytes + h.aperture_count * kIndexEntryBytes})) &&
      set(d, "attrs", PyRef::borrow(attrs->get())) &&
      set(a, "aperture_index", array_of(facts.apertures, NPY_UINT64)) &&
      set(a, "aperture_x", array_of(facts.x, NPY_UINT32)) &&
      set(a, "aperture_y", array_of(facts.y, NPY_UINT32)) &&
      set(a, "record_count", array_of(facts.counts, NPY_UINT64)) &&
      set(a, "byte_offset", array_of(facts.offsets, NPY_UINT64)) &&
      set(d, "apertures", PyRef::borrow(a)) && set(d, "damaged", failures_list(facts.failures));
  if (!ok) return nullptr;
  // release hands the only reference to the caller.
  return dict.release();
}

}  // namespace

PyObject* native_aperture_record_counts(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  // Every C++ exception is caught here so that none leaves through the C call into the
  // interpreter.
  try {
    return aperture_record_counts(args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* native_describe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Same catch-all as the record-count entry point.
  try {
    return describe(args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vek::python
