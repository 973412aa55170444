#pragma once

#include <Python.h>

#include <optional>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/py_ref.h"
#include "pulse_reader/use_guard.h"

namespace vek::python {

// A PulseReader: one open pulse file and what was worked out once from it.
// Only `file_reader` changes after construction (it empties on close).
struct PulseReaderObject {
  PyObject_HEAD std::optional<vek::PulseFileReader> file_reader;
  // Applies to get_pulses when a call names no filter; none means no selection.
  std::optional<vek::PulseFilterSettings> standing_filter;
  PyRef pandas_module;
  // Copied into every table's attrs.
  PyRef attribute_dict;
  // The metadata as json.loads reads it; the same dict on every access.
  PyRef metadata;
  UseCounter use_state;
};

// The PulseReader behind `self` of one of its methods or properties.
inline PulseReaderObject* as_reader(PyObject* self) {
  return reinterpret_cast<PulseReaderObject*>(self);
}

// Creates the PulseReader class once (returns a borrowed reference to the
// class kept in static storage, or null with a Python exception set).
PyTypeObject* create_pulse_reader_type();

// The reader's open file, or null with the closed-reader RuntimeError set.
vek::PulseFileReader* open_file_reader(PulseReaderObject* reader);

}  // namespace vek::python
