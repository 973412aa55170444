#include "records/record_columns.h"

#include <array>
#include <string>

#include "records/numpy_api.h"

namespace vek::python {
namespace {

constexpr std::size_t kRecordTypeCount = 8;

// One str per record type, made once and shared by every table: str objects
// are immutable, so rows of one type may hold the same object.
const std::array<PyObject*, kRecordTypeCount>* record_type_strs() {
  static const std::array<PyObject*, kRecordTypeCount> names = [] {
    std::array<PyObject*, kRecordTypeCount> made{};
    for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
      const std::string name(record_type_name(static_cast<RecordType>(i)));
      made[i] = PyUnicode_InternFromString(name.c_str());
    }
    return made;
  }();
  for (PyObject* name : names) {
    if (name == nullptr) {
      if (!PyErr_Occurred()) PyErr_NoMemory();
      return nullptr;
    }
  }
  return &names;
}

PyRef record_type_list(const ColumnBuffer<RecordType>& types) {
  const auto* names = record_type_strs();
  if (names == nullptr) return {};
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(types.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < types.size(); ++i) {
    PyObject* name = (*names)[static_cast<std::size_t>(types.data()[i]) % kRecordTypeCount];
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(name));
  }
  return list;
}

template <typename T>
bool insert(PyObject* dict, const char* name, ColumnBuffer<T>& column) {
  PyRef array = column_array(column);
  return array && PyDict_SetItemString(dict, name, array.get()) == 0;
}

}  // namespace

PyRef records_to_columns(RecordColumns& c) {
  if (!ensure_numpy_api()) return {};
  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  PyObject* d = columns.get();
  PyRef types = record_type_list(c.record_type);
  const bool ok = types && insert(d, "ipd_f", c.ipd_f) && insert(d, "dur_f", c.dur_f) &&
                  insert(d, "bin0_intensity", c.bin0_intensity) &&
                  insert(d, "bin1_intensity", c.bin1_intensity) &&
                  insert(d, "bin0_bg_mean", c.bin0_bg_mean) &&
                  insert(d, "bin1_bg_mean", c.bin1_bg_mean) &&
                  insert(d, "bin0_bg_std", c.bin0_bg_std) &&
                  insert(d, "bin1_bg_std", c.bin1_bg_std) && insert(d, "start_f", c.start_f) &&
                  PyDict_SetItemString(d, "record_type", types.get()) == 0 &&
                  insert(d, "long_pulse_duration_f", c.long_pulse_duration_f) &&
                  insert(d, "event_f", c.event_f);
  if (!ok) return {};
  return columns;
}

}  // namespace vek::python
