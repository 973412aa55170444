#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vek {

class JsonValue;

using JsonArray = std::vector<JsonValue>;
// std::string compares as unsigned bytes, so members stay in ascending byte
// order of their keys, which is also the order in which they are written.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;
struct JsonNull {
  bool operator==(const JsonNull&) const = default;
};

// A parsed JSON value. Numbers keep the kind they were read as.
class JsonValue {
 public:
  using Storage = std::variant<JsonNull, bool, std::uint64_t, std::int64_t, double, std::string,
                               JsonArray, JsonObject>;

  JsonValue() = default;
  template <typename T>
    requires std::constructible_from<Storage, T&&>
  JsonValue(T&& value) : storage_(std::forward<T>(value)) {}  // NOLINT

  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&storage_);
  }

  // The member `key` when this is an object holding it.
  const JsonValue* find(std::string_view key) const;

  // Any number kind as a double (integers to the nearest double).
  std::optional<double> as_double() const;

  bool operator==(const JsonValue&) const = default;

 private:
  Storage storage_;
};

}  // namespace vek
