#pragma once

#include <cstdint>

#include "pulse_reader/records/pulse.h"
#include "pulse_reader/records/record.h"

namespace vek {

// Walks an aperture's records in block order and turns each "pulse" record
// into a Pulse with absolute frames. Frames are unsigned 32-bit and wrap as
// the format's frame counter does; measures are 32-bit float arithmetic.
class PulseDeriver {
 public:
  explicit PulseDeriver(float fps) : fps_(fps) {}

  // Advances over `record`; true when it is a pulse, with `pulse` filled.
  bool next(const Record& record, Pulse& pulse) {
    pos_ += record.ipd_f;
    if (record.record_type != RecordType::kPulse) return false;
    pulse.index = record.index;
    pulse.start_f = pos_;
    pulse.dur_f = record.dur_f;
    pulse.end_f = pos_ + pulse.dur_f;
    pulse.ipd_f = has_prev_ ? pulse.start_f - prev_end_ : 0;
    pulse.dur_s = static_cast<float>(pulse.dur_f) / fps_;
    pulse.ipd_s = static_cast<float>(pulse.ipd_f) / fps_;
    pulse.snr = record.bin1_intensity / record.bin1_bg_std;
    pulse.intensity = record.bin1_intensity;
    pulse.bin0_intensity = record.bin0_intensity;
    pulse.intensity_display = record.bin1_intensity + record.bin1_bg_mean;
    pulse.binratio = record.bin0_intensity / record.bin1_intensity;
    pulse.bg_mean = record.bin1_bg_mean;
    pulse.bg_std = record.bin1_bg_std;
    pulse.bin0_bg_mean = record.bin0_bg_mean;
    pulse.bin0_bg_std = record.bin0_bg_std;
    pos_ = pulse.end_f;
    prev_end_ = pulse.end_f;
    has_prev_ = true;
    return true;
  }

 private:
  float fps_;
  std::uint32_t pos_ = 0;
  std::uint32_t prev_end_ = 0;
  bool has_prev_ = false;
};

}  // namespace vek
