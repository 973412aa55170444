/*
 * Applies filter settings to an aperture's pulses in block order. Each pulse must start after the
 * previous pulse's end, or the whole selection fails with kPulsesNotSorted. Pulses that pass every
 * engaged bound are kept, and with recalc_ipd their inter-pulse gaps are recomputed against the
 * previous kept pulse.
 */
#include "reference/select_pulses.h"

#include "pulse_filter/pulse_selector.h"

namespace vek {
namespace {

// Every comparison is written so that NaN on either side fails it.
bool passes(const Pulse& pulse, const PulseFilterSettings& s, float fps) {
  const auto at_least = [](float x, const std::optional<float>& bound) {
    return !bound || x >= *bound;
  };
  const auto at_most = [](float x, const std::optional<float>& bound) {
    return !bound || x <= *bound;
  };
  // start_m and end_m are in minutes: at fps 10, a pulse starting at frame 1200 is at 1200 / 600 =
  // 2 minutes.
  const float frames_per_minute = 60.0f * fps;
  const float start_s = static_cast<float>(pulse.start_f) / fps;
  const float end_s = static_cast<float>(pulse.end_f) / fps;
  return (!s.min_dur_f || pulse.dur_f >= *s.min_dur_f) && at_least(pulse.dur_s, s.min_dur_s) &&
         at_most(pulse.dur_s, s.max_dur_s) && at_least(pulse.snr, s.min_snr) &&
         at_least(pulse.intensity, s.min_intensity) && at_least(pulse.binratio, s.min_binratio) &&
         at_most(pulse.binratio, s.max_binratio) &&
         at_least(static_cast<float>(pulse.start_f) / frames_per_minute, s.start_m) &&
         at_most(static_cast<float>(pulse.end_f) / frames_per_minute, s.end_m) &&
         (!s.mask_s || start_s > s.mask_s->second || s.mask_s->first > end_s);
}

}  // namespace

Result<std::vector<Pulse>> select_pulses(std::span<const Pulse> pulses,
                                         const PulseFilterSettings& settings, float fps) {
  std::vector<Pulse> kept;
  kept.reserve(pulses.size());
  // Starting from 0 makes a first pulse at frame 0 count as out of order.
  std::uint32_t prev_end = 0;
  for (Pulse pulse : pulses) {
    // prev_end advances for every pulse, kept or dropped, so order is checked across dropped
    // pulses too.
    if (pulse.start_f <= prev_end) return fail(kPulsesNotSorted);
    prev_end = pulse.end_f;
    if (!passes(pulse, settings, fps)) continue;
    if (settings.recalc_ipd) {
      // The gap is measured to the last kept pulse: a kept pulse ending at 10 and the next kept
      // starting at 25 give 15.
      pulse.ipd_f = kept.empty() ? 0 : pulse.start_f - kept.back().end_f;
      pulse.ipd_s = static_cast<float>(pulse.ipd_f) / fps;
    }
    kept.push_back(pulse);
  }
  return kept;
}

}  // namespace vek
