/*
 * Implements UseGuard over an atomic counter: exclusive use swaps 0 for -1, shared use raises a
 * non-negative count by one, and give_back undoes whichever one the guard took. A conflicting
 * request sets a Python RuntimeError and returns an empty guard, so callers must test the guard
 * before using the object.
 */
#include "pulse_reader/use_guard.h"

#include <Python.h>

namespace vek::python {
namespace {

constexpr const char* kAlreadyBorrowed = "Already borrowed";
constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";

constexpr std::int64_t kFree = 0;
constexpr std::int64_t kExclusive = -1;

}  // namespace

UseGuard UseGuard::exclusive(UseCounter& counter) {
  std::int64_t expected = kFree;
  // This succeeds only from 0, so it fails while any shared count or another exclusive holder is
  // present.
  if (!counter.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire)) {
    PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowed);
    return UseGuard(nullptr, true);
  }
  return UseGuard(&counter, true);
}

UseGuard UseGuard::shared(UseCounter& counter) {
  std::int64_t current = counter.load(std::memory_order_relaxed);
  // A weak exchange may fail spuriously or lose a race; it then reloads `current`, and the loop
  // checks for -1 again before retrying.
  do {
    if (current == kExclusive) {
      PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
      return UseGuard(nullptr, false);
    }
  } while (!counter.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
  return UseGuard(&counter, false);
}

bool UseGuard::check_shared(const UseCounter& counter) {
  if (counter.load(std::memory_order_acquire) == kExclusive) {
    PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
    return false;
  }
  return true;
}

void UseGuard::give_back() {
  if (counter_ == nullptr) return;
  if (exclusive_) {
    counter_->store(kFree, std::memory_order_release);
  } else {
    counter_->fetch_sub(1, std::memory_order_release);
  }
  counter_ = nullptr;
}

}  // namespace vek::python
