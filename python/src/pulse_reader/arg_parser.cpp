/*
 * Implements ArgParser::parse for arguments in vectorcall form. Positional values fill the first
 * slots, then each remaining parameter is looked up among the keyword names, and a missing
 * required one fails at once. Only if some keyword went unmatched does parsing look for a name
 * given twice or an unknown keyword. A call that uses only known names therefore skips that extra
 * work. Parameter names are interned by intern_names on each parse, before any lookup.
 */
#include "pulse_reader/arg_parser.h"

#include <stdexcept>

#include "pulse_reader/intern_once.h"

namespace vek::python {
namespace {

constexpr const char* kNoPositional = "%s() takes no positional arguments";
constexpr const char* kTooManyPositional = "%s() takes %s %zu positional argument%s (%zd given)";
constexpr const char* kMissingArgument = "%s() missing required argument '%s' (pos %zu)";
constexpr const char* kGivenTwice = "argument for %s() given by name ('%s') and position (%zu)";
constexpr const char* kUnknownKeyword = "'%U' is an invalid keyword argument for %s()";

// A comparison error from PyUnicode_Compare returns -1, not 0, so it counts as no match.
bool same_name(PyObject* keyword, PyObject* interned) {
  // Callers pass interned names nearly always, so identity settles most cases.
  return keyword == interned || PyUnicode_Compare(keyword, interned) == 0;
}

}  // namespace

// A null result from intern_once means a Python error is set. The call then fails before any
// argument is touched.
PyStatus ArgParser::intern_names() const {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    if (intern_once(interned_[i], parameters_[i]) == nullptr) return python_error();
  }
  return {};
}

// kwvalues[k] is the value named by kwnames[k]. A null result means the keyword was not given.
PyObject* ArgParser::find_keyword(PyObject* const* kwvalues, PyObject* kwnames,
                                  std::size_t index) const {
  if (kwnames == nullptr) return nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < count; ++k) {
    if (same_name(PyTuple_GET_ITEM(kwnames, k), interned_[index])) return kwvalues[k];
  }
  return nullptr;
}

bool ArgParser::is_parameter(PyObject* keyword) const {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    if (same_name(keyword, interned_[i])) return true;
  }
  return false;
}

PyStatus ArgParser::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          std::span<PyObject*> out, PyRef* extra_keywords) const {
  // A parser described wrongly is a programming error, so it throws instead of raising a Python
  // exception.
  if (parameters_.size() > kMaxParameters || required_ > parameters_.size() ||
      out.size() != parameters_.size()) {
    throw std::logic_error("argument parser description does not match its use");
  }
  if (!intern_names()) return python_error();
  for (auto& slot : out) slot = nullptr;

  const std::size_t count = parameters_.size();
  const std::size_t positional = static_cast<std::size_t>(nargs);
  // For example, with 7 parameters all required and 8 given, the message reads "takes exactly 7
  // positional arguments (8 given)".
  if (positional > count) {
    if (count == 0) {
      PyErr_Format(PyExc_TypeError, kNoPositional, callable_);
    } else {
      PyErr_Format(PyExc_TypeError, kTooManyPositional, callable_,
                   required_ < count ? "at most" : "exactly", count, count == 1 ? "" : "s", nargs);
    }
    return python_error();
  }
  for (std::size_t i = 0; i < positional; ++i) out[i] = args[i];

  // In vectorcall form, keyword values follow the positional ones in the same array.
  PyObject* const* kwvalues = args + nargs;
  const std::size_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  std::size_t keywords_used = 0;
  // Only parameters not filled by position are searched among the keywords. The missing-argument
  // message gives a 1-based position.
  for (std::size_t i = positional; i < count; ++i) {
    if (PyObject* value = find_keyword(kwvalues, kwnames, i)) {
      out[i] = value;
      ++keywords_used;
    } else if (i < required_) {
      PyErr_Format(PyExc_TypeError, kMissingArgument, callable_, parameters_[i], i + 1);
      return python_error();
    }
  }
  // If each keyword matched a parameter after the positional ones, none can be a duplicate or
  // unknown.
  if (keywords_used == keyword_count) return {};

  // A leftover keyword is either a parameter already given by position or an unknown name;
  // duplicates are reported first.
  for (std::size_t i = 0; i < positional; ++i) {
    if (find_keyword(kwvalues, kwnames, i) != nullptr) {
      PyErr_Format(PyExc_TypeError, kGivenTwice, callable_, parameters_[i], i + 1);
      return python_error();
    }
  }
  for (std::size_t k = 0; k < keyword_count; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    if (is_parameter(keyword)) continue;
    // Unknown keywords are accepted only if the parser takes them and the caller passed somewhere
    // to put them. The dict is created on the first one.
    if (!takes_extra_keywords_ || extra_keywords == nullptr) {
      PyErr_Format(PyExc_TypeError, kUnknownKeyword, keyword, callable_);
      return python_error();
    }
    if (!*extra_keywords) {
      *extra_keywords = PyRef::steal(PyDict_New());
      if (!*extra_keywords) return python_error();
    }
    if (PyDict_SetItem(extra_keywords->get(), keyword, kwvalues[k]) < 0) return python_error();
  }
  return {};
}

}  // namespace vek::python
