/*
 * Gives JsonValue its two lookups: find yields a member pointer only for an object that holds the
 * key, and null otherwise, while as_double widens any of the three number kinds.
 */
#include "json/json_value.h"

namespace vek {

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* object = get_if<JsonObject>();
  if (object == nullptr) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

std::optional<double> JsonValue::as_double() const {
  if (const auto* u = get_if<std::uint64_t>()) return static_cast<double>(*u);
  if (const auto* i = get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* d = get_if<double>()) return *d;
  return std::nullopt;
}

}  // namespace vek
