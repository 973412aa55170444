/*
 * Builds a table's attrs dict and, for a pandas that cannot take blocks, the DataFrame itself from
 * a dict of columns. Every failure returns a null PyRef with the Python exception left set.
 */
#include "records/dataframe.h"

#include "pulse_reader/intern_once.h"

namespace vek::python {
namespace {

// Returns false on any failure, with the exception set; the dict takes its own reference to the
// number, so the local one is dropped on return.
bool set_int(PyObject* dict, const char* key, unsigned long long value) {
  PyRef number = PyRef::steal(PyLong_FromUnsignedLongLong(value));
  return number && PyDict_SetItemString(dict, key, number.get()) == 0;
}

}  // namespace

PyRef frame_attrs(const ApertureDetails& details, PyObject* attribute_dict) {
  PyRef attrs = PyRef::steal(PyDict_New());
  // The update runs last, so any key of attribute_dict that matches an aperture key replaces the
  // aperture value.
  if (!attrs || !set_int(attrs.get(), "aperture_index", details.aperture_index) ||
      !set_int(attrs.get(), "aperture_x", details.aperture_x) ||
      !set_int(attrs.get(), "aperture_y", details.aperture_y) ||
      !set_int(attrs.get(), "aperture_byteloc", details.aperture_byteloc) ||
      PyDict_Update(attrs.get(), attribute_dict) != 0) {
    return {};
  }
  return attrs;
}

PyRef dict_frame(PyObject* pandas_module, PyObject* columns, PyObject* attrs,
                 const char* index_column) {
  // The four attribute names are interned once into these statics and reused on later calls.
  static PyObject* data_frame_slot = nullptr;
  static PyObject* attrs_slot = nullptr;
  static PyObject* pop_slot = nullptr;
  static PyObject* set_index_slot = nullptr;
  PyObject* const data_frame = intern_once(data_frame_slot, "DataFrame");
  PyObject* const attrs_name = intern_once(attrs_slot, "attrs");
  PyObject* const pop = intern_once(pop_slot, "pop");
  PyObject* const set_index = intern_once(set_index_slot, "set_index");
  if (data_frame == nullptr || attrs_name == nullptr || pop == nullptr || set_index == nullptr) {
    return {};
  }
  PyRef data_frame_type = PyRef::steal(PyObject_GetAttr(pandas_module, data_frame));
  if (!data_frame_type) return {};
  PyRef frame = PyRef::steal(PyObject_CallOneArg(data_frame_type.get(), columns));
  if (!frame || PyObject_SetAttr(frame.get(), attrs_name, attrs) != 0) return {};
  // Without an index column, the frame keeps the default index that pandas gave it.
  if (index_column == nullptr) return frame;
  PyRef name = PyRef::steal(PyUnicode_FromString(index_column));
  if (!name) return {};
  PyRef series = PyRef::steal(PyObject_CallMethodOneArg(frame.get(), pop, name.get()));
  if (!series) return {};
  return PyRef::steal(PyObject_CallMethodOneArg(frame.get(), set_index, series.get()));
}

}  // namespace vek::python
