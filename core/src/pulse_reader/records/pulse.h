#pragma once

#include <cstdint>

namespace vek {

// One derived pulse row; the fields are the pulse table's columns, in order.
struct Pulse {
  std::uint64_t index = 0;
  std::uint32_t start_f = 0;
  std::uint32_t end_f = 0;
  std::uint32_t dur_f = 0;
  float dur_s = 0.0f;
  std::uint32_t ipd_f = 0;
  float ipd_s = 0.0f;
  float snr = 0.0f;
  float intensity = 0.0f;
  float bin0_intensity = 0.0f;
  float intensity_display = 0.0f;
  float binratio = 0.0f;
  float bg_mean = 0.0f;
  float bg_std = 0.0f;
  float bin0_bg_mean = 0.0f;
  float bin0_bg_std = 0.0f;
};

}  // namespace vek
