#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vek {

// Which pulses a selection keeps. Absent fields impose no test; a record with
// nothing set still runs the selection (and its order check).
struct PulseFilterSettings {
  std::optional<std::uint32_t> min_dur_f;
  std::optional<float> min_dur_s;
  std::optional<float> max_dur_s;
  std::optional<float> min_snr;
  std::optional<float> min_intensity;
  std::optional<float> min_binratio;
  std::optional<float> max_binratio;
  std::optional<float> start_m;
  std::optional<float> end_m;
  std::optional<std::pair<float, float>> mask_s;
  bool recalc_ipd = false;
};

}  // namespace vek
