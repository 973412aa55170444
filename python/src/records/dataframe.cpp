#include "records/dataframe.h"

namespace vek::python {
namespace {

bool set_int(PyObject* dict, const char* key, unsigned long long value) {
  PyRef number = PyRef::steal(PyLong_FromUnsignedLongLong(value));
  return number && PyDict_SetItemString(dict, key, number.get()) == 0;
}

}  // namespace

PyRef columns_to_dataframe(PyObject* pandas_module, PyObject* attribute_dict,
                           const ApertureDetails& details, PyObject* columns) {
  PyRef data_frame_type = PyRef::steal(PyObject_GetAttrString(pandas_module, "DataFrame"));
  if (!data_frame_type) return {};
  PyRef frame = PyRef::steal(PyObject_CallOneArg(data_frame_type.get(), columns));
  if (!frame) return {};

  PyRef attrs = PyRef::steal(PyDict_New());
  if (!attrs || !set_int(attrs.get(), "aperture_index", details.aperture_index) ||
      !set_int(attrs.get(), "aperture_x", details.aperture_x) ||
      !set_int(attrs.get(), "aperture_y", details.aperture_y) ||
      !set_int(attrs.get(), "aperture_byteloc", details.aperture_byteloc) ||
      PyDict_Update(attrs.get(), attribute_dict) != 0 ||
      PyObject_SetAttrString(frame.get(), "attrs", attrs.get()) != 0) {
    return {};
  }
  return frame;
}

}  // namespace vek::python
