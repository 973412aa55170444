#include "records/arrow_strings.h"

#include <cstdint>
#include <new>

#include "common/column_memory.h"

namespace vek::python {
namespace {

// The Arrow C data interface's structs, laid out as that interface defines them.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  std::int64_t length;
  std::int64_t null_count;
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

constexpr std::int64_t kNullable = 2;

// What the array's release frees: both blocks, and the buffer list itself.
struct Owned {
  const void* buffers[3];
};

void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

// Called by pyarrow, possibly on another thread, when the buffers go.
void release_array(ArrowArray* array) {
  auto* owned = static_cast<Owned*>(array->private_data);
  free_column_memory(const_cast<void*>(owned->buffers[1]));
  free_column_memory(const_cast<void*>(owned->buffers[2]));
  delete owned;
  array->release = nullptr;
}

}  // namespace

PyRef large_string_array(PyObject* import_from_c, void* offsets, void* data, std::size_t rows) {
  auto* owned = new (std::nothrow) Owned{{nullptr, offsets, data}};
  if (owned == nullptr) {
    free_column_memory(offsets);
    free_column_memory(data);
    return PyRef::steal(PyErr_NoMemory());
  }
  ArrowSchema schema{"U", "", nullptr, kNullable, 0, nullptr, nullptr, release_schema, nullptr};
  ArrowArray array{static_cast<std::int64_t>(rows),
                   0,
                   0,
                   3,
                   0,
                   owned->buffers,
                   nullptr,
                   nullptr,
                   release_array,
                   owned};
  PyRef array_address = PyRef::steal(PyLong_FromVoidPtr(&array));
  PyRef schema_address = PyRef::steal(PyLong_FromVoidPtr(&schema));
  PyRef result;
  if (array_address && schema_address) {
    result = PyRef::steal(PyObject_CallFunctionObjArgs(import_from_c, array_address.get(),
                                                       schema_address.get(), nullptr));
  }
  // A struct pyarrow did not take over is still ours to release.
  if (array.release != nullptr) array.release(&array);
  if (schema.release != nullptr) schema.release(&schema);
  return result;
}

}  // namespace vek::python
