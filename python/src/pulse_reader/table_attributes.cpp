#include "pulse_reader/table_attributes.h"

#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/run_duration.h"

namespace vek::python {
namespace {

constexpr std::string_view kSource = "pulses.bin";

// Every table says "pulses.bin" whatever the file is called; the analysis is
// named by the file name up to its first dot, directory part included.
std::string_view analysis_id(std::string_view file_name) {
  return file_name.substr(0, file_name.find('.'));
}

PyStatus insert(PyObject* dict, const char* key, PyRef value) {
  if (!value || PyDict_SetItemString(dict, key, value.get()) < 0) return python_error();
  return {};
}

}  // namespace

PyResult<PyRef> build_attribute_dict(std::string_view file_name, const vek::PulseFileReader& file) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return python_error();
  if (!insert(dict.get(), "source", to_python(kSource))) return python_error();
  if (!insert(dict.get(), "analysis_id", to_python(analysis_id(file_name)))) return python_error();
  const float fps = file.fps();
  if (!insert(dict.get(), "frame_dur_s", to_python(frame_duration_s(fps)))) return python_error();
  const auto duration_s = file.duration_s();
  if (!duration_s) {
    set_python_error(duration_s.error());
    return python_error();
  }
  if (!insert(dict.get(), "run_dur_f", to_python(run_duration_frames(fps, *duration_s)))) {
    return python_error();
  }
  if (!insert(dict.get(), "run_dur_s", to_python(*duration_s))) return python_error();
  return dict;
}

}  // namespace vek::python
