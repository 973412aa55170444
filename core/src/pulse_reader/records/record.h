#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vek {

enum class RecordType : std::uint8_t {
  kPulse = 0,
  kPadding = 1,
  kLongPulseUpdate = 2,
  kLongPulseDropped = 3,
  kStepUp = 4,
  kStepDown = 5,
  kBackground = 6,
  kUnknown = 7,
};

// The name under which tables show a record type ("pulse", "padding", ...).
std::string_view record_type_name(RecordType type);

// One decoded 16-byte record.
struct Record {
  std::optional<std::uint32_t> long_pulse_duration_f;
  std::optional<std::uint32_t> event_f;
  std::uint64_t index = 0;
  float bin0_intensity = 0.0f;
  float bin1_intensity = 0.0f;
  float bin0_bg_mean = 0.0f;
  float bin1_bg_mean = 0.0f;
  float bin0_bg_std = 0.0f;
  float bin1_bg_std = 0.0f;
  std::uint16_t ipd_f = 0;
  std::uint16_t dur_f = 0;
  RecordType record_type = RecordType::kUnknown;
};

}  // namespace vek
