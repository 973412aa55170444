/*
 * Maps failures to Python exceptions. Core errors become a RuntimeError with an optional prefix.
 * Internal errors and unexpected C++ exceptions become a module-specific class derived from
 * BaseException, and bad_alloc becomes MemoryError. Internal failures are written to stderr before
 * they are raised. Every raising function returns nullptr so it can be returned directly.
 */
#include "pulse_reader/errors.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "pulse_reader/py_ref.h"

namespace vek::python {
namespace {

constexpr const char* kInternalFailureName = "vek_pulse_reader.InternalError";
constexpr const char* kInternalFailureDoc =
    "Raised when an assumption of vek_pulse_reader about its input does not hold.";
constexpr std::string_view kUnknownFailure = "unknown internal failure";

// Lives as long as the process: the class is created once and never released,
// so that every internal failure raises the same class.
PyObject* g_internal_failure_type = nullptr;

void write_to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

PyObject* internal_failure_type() {
  // If creation fails the global stays null, so the next call tries again.
  if (g_internal_failure_type == nullptr) {
    // Derived from BaseException so that handlers for Exception let it through.
    g_internal_failure_type = PyErr_NewExceptionWithDoc(kInternalFailureName, kInternalFailureDoc,
                                                        PyExc_BaseException, nullptr);
  }
  return g_internal_failure_type;
}

std::nullptr_t raise_internal_failure(std::string_view text) {
  // The text goes to stderr first, so it is still written when creating the class or the message
  // fails afterwards.
  write_to_stderr(text);
  PyObject* type = internal_failure_type();
  if (type == nullptr) return nullptr;
  PyRef message = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  PyErr_SetObject(type, message.get());
  return nullptr;
}

std::nullptr_t set_python_error(const vek::Error& error, std::string_view prefix) {
  if (error.is_internal()) return raise_internal_failure(error.message());
  std::string text;
  text.reserve(prefix.size() + error.message().size());
  text.append(prefix);
  text.append(error.message());
  PyRef message = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  PyErr_SetObject(PyExc_RuntimeError, message.get());
  return nullptr;
}

std::nullptr_t raise_current_exception() noexcept {
  try {
    // Rethrowing the exception in flight recovers its type. bad_alloc is caught first because it
    // also derives from std::exception.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& failure) {
    raise_internal_failure(failure.what());
  } catch (...) {
    raise_internal_failure(kUnknownFailure);
  }
  return nullptr;
}

}  // namespace vek::python
