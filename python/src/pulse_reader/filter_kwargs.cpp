/*
 * Parses a keyword dict into PulseFilterSettings. Each str key is matched against a fixed table of
 * eleven field names, and each name is paired with a parser that converts the value into its
 * field. The names are interned once, so a key that is the same interned object matches by
 * pointer, with a string comparison as fallback. The walk over the dict guards against changes
 * made by Python code that a value's conversion runs.
 */
#include "pulse_reader/filter_kwargs.h"

#include <array>
#include <optional>
#include <utility>

#include "pulse_reader/conversions.h"
#include "pulse_reader/intern_once.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {
namespace {

constexpr const char* kChangedSize = "dictionary changed size during iteration";
constexpr const char* kKeysChanged = "dictionary keys changed during iteration";
constexpr const char* kWrongMaskLength = "expected tuple of length 2, but got tuple of length %zd";

using Settings = vek::PulseFilterSettings;
using FieldParser = PyStatus (*)(PyObject* value, Settings& settings);

// There is one instantiation per optional<float> field, chosen by the member pointer; for example,
// parse_float<&Settings::min_snr> stores the converted value in settings.min_snr.
template <std::optional<float> Settings::* field>
PyStatus parse_float(PyObject* value, Settings& settings) {
  auto number = f32_from_python(value);
  if (!number) return python_error();
  settings.*field = *number;
  return {};
}

// min_dur_f alone takes an integer: an int, or an object with __index__, whose value fits in 32
// bits.
PyStatus parse_min_dur_f(PyObject* value, Settings& settings) {
  auto frames = u32_from_python(value);
  if (!frames) return python_error();
  settings.min_dur_f = *frames;
  return {};
}

PyStatus parse_mask_s(PyObject* value, Settings& settings) {
  // Only a tuple or tuple subclass is accepted; a list of two numbers raises a TypeError.
  if (!PyTuple_Check(value)) {
    raise_not_convertible(value, "tuple");
    return python_error();
  }
  const Py_ssize_t length = PyTuple_GET_SIZE(value);
  if (length != 2) {
    // A wrong length is a ValueError; for example, (1.0,) reports "got tuple of length 1".
    PyErr_Format(PyExc_ValueError, kWrongMaskLength, length);
    return python_error();
  }
  // The items are borrowed from the tuple, which settings_from_kwargs keeps alive through
  // held_value.
  auto start = f32_from_python(PyTuple_GET_ITEM(value, 0));
  if (!start) return python_error();
  auto end = f32_from_python(PyTuple_GET_ITEM(value, 1));
  if (!end) return python_error();
  settings.mask_s = std::pair(*start, *end);
  return {};
}

PyStatus parse_recalc_ipd(PyObject* value, Settings& settings) {
  auto flag = bool_from_python(value);
  if (!flag) return python_error();
  settings.recalc_ipd = *flag;
  return {};
}

struct Field {
  const char* name;
  FieldParser parse;
};

// g_field_names has one slot per entry here, matched by position, so an entry's name and its
// interned slot share an index.
constexpr std::array<Field, 11> kFields{{
    {"min_dur_f", parse_min_dur_f},
    {"min_dur_s", parse_float<&Settings::min_dur_s>},
    {"max_dur_s", parse_float<&Settings::max_dur_s>},
    {"min_snr", parse_float<&Settings::min_snr>},
    {"min_intensity", parse_float<&Settings::min_intensity>},
    {"min_binratio", parse_float<&Settings::min_binratio>},
    {"max_binratio", parse_float<&Settings::max_binratio>},
    {"start_m", parse_float<&Settings::start_m>},
    {"end_m", parse_float<&Settings::end_m>},
    {"mask_s", parse_mask_s},
    {"recalc_ipd", parse_recalc_ipd},
}};

// Interned on first use and kept for the life of the process.
std::array<PyObject*, kFields.size()> g_field_names{};

PyStatus intern_field_names() {
  // This stops at the first failure. Slots already filled stay filled, and intern_once retries the
  // empty ones on the next call.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (intern_once(g_field_names[i], kFields[i].name) == nullptr) return python_error();
  }
  return {};
}

const Field* find_field(PyObject* key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // Pointer equality is a shortcut for keys that are the interned object itself.
    // PyUnicode_Compare catches equal text in a distinct str; key is already known to be a str.
    if (key == g_field_names[i] || PyUnicode_Compare(key, g_field_names[i]) == 0) {
      return &kFields[i];
    }
  }
  return nullptr;
}

}  // namespace

PyResult<Settings> settings_from_kwargs(PyObject* kwargs) {
  Settings settings;
  // A null dict gives the default settings without interning anything.
  if (kwargs == nullptr) return settings;
  if (!intern_field_names()) return python_error();

  // A value's conversion can run Python code that changes the dict; the walk
  // itself would not notice, so it checks the dict's size after each one.
  const Py_ssize_t initial_size = PyDict_GET_SIZE(kwargs);
  Py_ssize_t position = 0;
  Py_ssize_t visited = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    // Testing before the increment catches a dict that yields more entries than it started with.
    // This happens when keys were swapped at an unchanged size, which the size check alone would
    // miss.
    if (visited == initial_size) {
      PyErr_SetString(PyExc_RuntimeError, kKeysChanged);
      return python_error();
    }
    ++visited;
    // A key that is not a str is a TypeError even though it could never name a field.
    if (!PyUnicode_Check(key)) {
      raise_not_convertible(key, "str");
      return python_error();
    }
    const Field* field = find_field(key);
    // Unknown names are skipped without converting their values.
    if (field == nullptr) continue;
    // The conversion may drop the dict's own references to the entry.
    PyRef held_key = PyRef::borrow(key);
    PyRef held_value = PyRef::borrow(value);
    if (!field->parse(held_value.get(), settings)) return python_error();
    // For example, a value whose __float__ deletes a dict key changes the size and ends the call
    // with a RuntimeError; any settings parsed so far are discarded.
    if (PyDict_GET_SIZE(kwargs) != initial_size) {
      PyErr_SetString(PyExc_RuntimeError, kChangedSize);
      return python_error();
    }
  }
  return settings;
}

}  // namespace vek::python
