#include "records/record_columns.h"

#include <array>
#include <limits>
#include <string>

#include "records/numpy_api.h"

namespace vek::python {
namespace {

constexpr std::size_t kRecordTypeCount = 8;

// One str per record type, made once and shared by every table: str objects
// are immutable, so rows of one type may hold the same object.
PyObject* record_type_str(RecordType type) {
  static std::array<PyObject*, kRecordTypeCount> names = [] {
    std::array<PyObject*, kRecordTypeCount> made{};
    for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
      const std::string_view name = record_type_name(static_cast<RecordType>(i));
      made[i] = PyUnicode_InternFromString(std::string(name).c_str());
    }
    return made;
  }();
  return names[static_cast<std::size_t>(type)];
}

bool record_type_strs_ready() {
  for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
    if (record_type_str(static_cast<RecordType>(i)) == nullptr) {
      if (!PyErr_Occurred()) PyErr_NoMemory();
      return false;
    }
  }
  return true;
}

double optional_frames(const std::optional<std::uint32_t>& value) {
  return value ? static_cast<double>(*value) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

PyRef records_to_columns(std::span<const Record> records) {
  if (!ensure_numpy_api() || !record_type_strs_ready()) return {};
  const std::size_t n = records.size();
  PyRef ipd_f = new_column<std::uint16_t>(n), dur_f = new_column<std::uint16_t>(n);
  PyRef bin0_intensity = new_column<float>(n), bin1_intensity = new_column<float>(n);
  PyRef bin0_bg_mean = new_column<float>(n), bin1_bg_mean = new_column<float>(n);
  PyRef bin0_bg_std = new_column<float>(n), bin1_bg_std = new_column<float>(n);
  PyRef start_f = new_column<std::uint32_t>(n);
  PyRef record_type = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  PyRef long_pulse_duration_f = new_column<double>(n), event_f = new_column<double>(n);
  for (const PyRef* column : {&ipd_f, &dur_f, &bin0_intensity, &bin1_intensity, &bin0_bg_mean,
                              &bin1_bg_mean, &bin0_bg_std, &bin1_bg_std, &start_f, &record_type,
                              &long_pulse_duration_f, &event_f}) {
    if (!*column) return {};
  }

  auto* ipd = column_data<std::uint16_t>(ipd_f.get());
  auto* dur = column_data<std::uint16_t>(dur_f.get());
  auto* i0 = column_data<float>(bin0_intensity.get());
  auto* i1 = column_data<float>(bin1_intensity.get());
  auto* m0 = column_data<float>(bin0_bg_mean.get());
  auto* m1 = column_data<float>(bin1_bg_mean.get());
  auto* s0 = column_data<float>(bin0_bg_std.get());
  auto* s1 = column_data<float>(bin1_bg_std.get());
  auto* start = column_data<std::uint32_t>(start_f.get());
  auto* long_pulse = column_data<double>(long_pulse_duration_f.get());
  auto* event = column_data<double>(event_f.get());
  PyObject* types = record_type.get();
  // The running start only adds gaps, never durations, and wraps at 32 bits.
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Record& record = records[i];
    ipd[i] = record.ipd_f;
    dur[i] = record.dur_f;
    i0[i] = record.bin0_intensity;
    i1[i] = record.bin1_intensity;
    m0[i] = record.bin0_bg_mean;
    m1[i] = record.bin1_bg_mean;
    s0[i] = record.bin0_bg_std;
    s1[i] = record.bin1_bg_std;
    total += record.ipd_f;
    start[i] = total;
    PyObject* name = record_type_str(record.record_type);
    Py_INCREF(name);
    PyList_SET_ITEM(types, static_cast<Py_ssize_t>(i), name);
    long_pulse[i] = optional_frames(record.long_pulse_duration_f);
    event[i] = optional_frames(record.event_f);
  }

  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  const std::pair<const char*, const PyRef*> entries[] = {
      {"ipd_f", &ipd_f},
      {"dur_f", &dur_f},
      {"bin0_intensity", &bin0_intensity},
      {"bin1_intensity", &bin1_intensity},
      {"bin0_bg_mean", &bin0_bg_mean},
      {"bin1_bg_mean", &bin1_bg_mean},
      {"bin0_bg_std", &bin0_bg_std},
      {"bin1_bg_std", &bin1_bg_std},
      {"start_f", &start_f},
      {"record_type", &record_type},
      {"long_pulse_duration_f", &long_pulse_duration_f},
      {"event_f", &event_f},
  };
  for (const auto& [name, column] : entries) {
    if (PyDict_SetItemString(columns.get(), name, column->get()) != 0) return {};
  }
  return columns;
}

}  // namespace vek::python
