#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vek::python {

// An object's use counter: 0 free, n > 0 in shared use by n calls, -1 in
// exclusive use by one call.
using UseCounter = std::atomic<std::int64_t>;

// Holds one use of an object for its own lifetime. A request that conflicts
// with the current use fails at once with RuntimeError (nothing waits); the
// guard is then empty.
class [[nodiscard]] UseGuard {
 public:
  // Takes exclusive use; "Already borrowed" when the object is in any use.
  static UseGuard exclusive(UseCounter& counter);
  // Takes shared use; "Already mutably borrowed" when in exclusive use.
  static UseGuard shared(UseCounter& counter);
  // Checks that shared use could be taken, without taking it.
  static bool check_shared(const UseCounter& counter);

  template <typename Object>
  static UseGuard exclusive(Object* object) {
    return exclusive(object->use_state);
  }
  template <typename Object>
  static UseGuard shared(Object* object) {
    return shared(object->use_state);
  }
  template <typename Object>
  static bool check_shared(const Object* object) {
    return check_shared(object->use_state);
  }

  UseGuard(UseGuard&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)), exclusive_(other.exclusive_) {}
  UseGuard& operator=(UseGuard&& other) noexcept {
    if (this != &other) {
      give_back();
      counter_ = std::exchange(other.counter_, nullptr);
      exclusive_ = other.exclusive_;
    }
    return *this;
  }
  UseGuard(const UseGuard&) = delete;
  UseGuard& operator=(const UseGuard&) = delete;
  ~UseGuard() { give_back(); }

  explicit operator bool() const { return counter_ != nullptr; }

 private:
  UseGuard(UseCounter* counter, bool exclusive) : counter_(counter), exclusive_(exclusive) {}
  void give_back();

  UseCounter* counter_ = nullptr;
  bool exclusive_ = false;
};

}  // namespace vek::python
