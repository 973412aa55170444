/*
 * Turns one aperture's decoded records into pulse rows in a single pass, keeping a running frame
 * position and the previous pulse's end, and fills each Pulse from a pulse record's gap, duration
 * and bin values, with seconds taken from the frame rate.
 */
#include "pulse_reader/records/pulse_derivation.h"

#include <algorithm>
#include <cstddef>

namespace vek {

std::vector<Pulse> derive_pulses(std::span<const Record> records, float fps) {
  // Counting first keeps a block full of non-pulse records from reserving
  // room it never uses.
  const auto pulse_count = static_cast<std::size_t>(std::ranges::count(
      records, RecordType::kPulse, &Record::record_type));
  std::vector<Pulse> pulses;
  pulses.reserve(pulse_count);

  // Frames wrap at 2^32 as the format's 32-bit frame counter does.
  std::uint32_t pos = 0;
  std::uint32_t prev_end = 0;
  bool has_prev = false;
  for (const Record& record : records) {
    // Every record's gap moves the position, so a non-pulse record between pulses still counts:
    // gaps 10, 3, 2 with durations 5 and 4 put the second pulse at 10 + 5 + 3 + 2 = 20.
    pos += record.ipd_f;
    if (record.record_type != RecordType::kPulse) continue;

    Pulse& pulse = pulses.emplace_back();
    pulse.index = record.index;
    pulse.start_f = pos;
    pulse.dur_f = record.dur_f;
    pulse.end_f = pos + pulse.dur_f;
    // Measured from the previous pulse's end (20 - 15 = 5 above); the first pulse has no
    // predecessor and gets 0.
    pulse.ipd_f = has_prev ? pulse.start_f - prev_end : 0;
    pulse.dur_s = static_cast<float>(pulse.dur_f) / fps;
    pulse.ipd_s = static_cast<float>(pulse.ipd_f) / fps;
    pulse.snr = record.bin1_intensity / record.bin1_bg_std;
    pulse.intensity = record.bin1_intensity;
    pulse.bin0_intensity = record.bin0_intensity;
    pulse.intensity_display = record.bin1_intensity + record.bin1_bg_mean;
    pulse.binratio = record.bin0_intensity / record.bin1_intensity;
    pulse.bg_mean = record.bin1_bg_mean;
    pulse.bg_std = record.bin1_bg_std;
    pulse.bin0_bg_mean = record.bin0_bg_mean;
    pulse.bin0_bg_std = record.bin0_bg_std;

    pos = pulse.end_f;
    prev_end = pulse.end_f;
    has_prev = true;
  }
  return pulses;
}

}  // namespace vek
