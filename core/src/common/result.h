#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vek {

// A failure of a core operation: one message, and whether it is an internal
// failure (a violated assumption about the input) rather than an ordinary error.
class [[nodiscard]] Error {
 public:
  enum class Kind { kError, kInternal };

  explicit Error(std::string message, Kind kind = Kind::kError)
      : message_(std::move(message)), kind_(kind) {}

  // A fixed phrase followed by one value in decimal.
  template <std::integral V>
  static Error with(std::string_view phrase, V value) {
    std::string text(phrase);
    text += std::to_string(value);
    return Error(std::move(text));
  }

  static Error internal(std::string message) { return Error(std::move(message), Kind::kInternal); }

  const std::string& message() const { return message_; }
  bool is_internal() const { return kind_ == Kind::kInternal; }

 private:
  std::string message_;
  Kind kind_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace vek

#define VEK_CONCAT_INNER(a, b) a##b
#define VEK_CONCAT(a, b) VEK_CONCAT_INNER(a, b)

// Returns the error of a failed Status/Result from the enclosing function.
#define VEK_TRY(expr)                                               \
  do {                                                              \
    auto&& vek_try_result_ = (expr);                                \
    if (!vek_try_result_) {                                         \
      return ::std::unexpected(std::move(vek_try_result_).error()); \
    }                                                               \
  } while (false)

#define VEK_TRY_ASSIGN_IMPL(tmp, lhs, expr)                   \
  auto tmp = (expr);                                          \
  if (!tmp) return ::std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// Binds the value of a successful Result to `lhs`, or returns its error.
#define VEK_TRY_ASSIGN(lhs, expr) VEK_TRY_ASSIGN_IMPL(VEK_CONCAT(vek_try_, __LINE__), lhs, expr)
