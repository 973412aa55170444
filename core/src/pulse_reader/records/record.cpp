#include "pulse_reader/records/record.h"

#include <array>
#include <cstddef>

namespace vek {
namespace {

// Indexed by the RecordType value.
constexpr std::array<std::string_view, 8> kRecordTypeNames = {
    "pulse",   "padding",   "long_pulse_update", "long_pulse_dropped",
    "step_up", "step_down", "background",        "unknown",
};

}  // namespace

std::string_view record_type_name(RecordType type) {
  const auto at = static_cast<std::size_t>(type);
  // A value outside the enumeration can only come from a bad cast; it is shown
  // as what it is to us rather than read past the table.
  return at < kRecordTypeNames.size() ? kRecordTypeNames[at] : kRecordTypeNames.back();
}

}  // namespace vek
