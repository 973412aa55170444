#pragma once

#include <cstdint>
#include <tuple>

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

// The fields of `pulse` (a Pulse or a const Pulse) in the order of
// kPulseFields, for code that copies whole rows.
template <typename P>
auto fields_of(P& p) {
  return std::tie(p.index, p.start_f, p.end_f, p.dur_f, p.dur_s, p.ipd_f, p.ipd_s, p.snr,
                  p.intensity, p.bin0_intensity, p.intensity_display, p.binratio, p.bg_mean,
                  p.bg_std, p.bin0_bg_mean, p.bin0_bg_std);
}

}  // namespace vek
