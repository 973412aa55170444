/*
 * Filters a run of pulses into a new vector in one pass. Each pulse is checked for order and then
 * dropped at the first failed threshold, and a kept pulse can have its inter-pulse gap recomputed
 * from the previous kept one. A pulse out of order fails the whole call.
 */
#include "pulse_filter/select_pulses.h"

namespace vek {
namespace {

constexpr const char* kNotSorted = "The provided pulses aren't sorted!";

// A setting taken out of its optional once, so that the loop tests a flag.
struct Bound {
  bool set = false;
  float value = 0.0f;
};

Bound bound_of(const std::optional<float>& setting) {
  return setting ? Bound{true, *setting} : Bound{};
}

}  // namespace

Result<std::vector<Pulse>> select_pulses(std::span<const Pulse> pulses,
                                         const PulseFilterSettings& settings, float fps) {
  const bool has_min_dur_f = settings.min_dur_f.has_value();
  const std::uint32_t min_dur_f = settings.min_dur_f.value_or(0);
  const Bound min_dur_s = bound_of(settings.min_dur_s);
  const Bound max_dur_s = bound_of(settings.max_dur_s);
  const Bound min_snr = bound_of(settings.min_snr);
  const Bound min_intensity = bound_of(settings.min_intensity);
  const Bound min_binratio = bound_of(settings.min_binratio);
  const Bound max_binratio = bound_of(settings.max_binratio);
  const Bound start_m = bound_of(settings.start_m);
  const Bound end_m = bound_of(settings.end_m);
  const bool has_mask = settings.mask_s.has_value();
  // Without a mask the pair holds zeros that no test reads.
  const auto [mask_start, mask_end] = settings.mask_s.value_or(std::pair{0.0f, 0.0f});
  const bool recalc_ipd = settings.recalc_ipd;
  // At 25 fps this is 1500, so start_f 3000 falls at minute 2.0.
  const float frames_per_minute = 60.0f * fps;

  std::vector<Pulse> kept;
  kept.reserve(pulses.size());
  // Starting from 0 makes a first pulse at frame 0 count as out of order.
  std::uint32_t prev_end = 0;
  for (const Pulse& pulse : pulses) {
    // Order is checked before any threshold, so even a pulse that would be dropped fails the call;
    // every pulse, kept or not, sets the end the next one must start after.
    if (pulse.start_f <= prev_end) return fail(kNotSorted);
    prev_end = pulse.end_f;

    // Every comparison is written so that NaN on either side fails it.
    if (has_min_dur_f && !(pulse.dur_f >= min_dur_f)) continue;
    if (min_dur_s.set && !(pulse.dur_s >= min_dur_s.value)) continue;
    if (max_dur_s.set && !(pulse.dur_s <= max_dur_s.value)) continue;
    if (min_snr.set && !(pulse.snr >= min_snr.value)) continue;
    if (min_intensity.set && !(pulse.intensity >= min_intensity.value)) continue;
    if (min_binratio.set && !(pulse.binratio >= min_binratio.value)) continue;
    if (max_binratio.set && !(pulse.binratio <= max_binratio.value)) continue;
    if (start_m.set &&
        !(static_cast<float>(pulse.start_f) / frames_per_minute >= start_m.value)) {
      continue;
    }
    if (end_m.set && !(static_cast<float>(pulse.end_f) / frames_per_minute <= end_m.value)) {
      continue;
    }
    // A pulse is kept only if it lies wholly outside the mask: a mask from 10 to 20 s at 25 fps
    // drops a pulse over frames 400 to 450, which is 16 to 18 s.
    if (has_mask && !(static_cast<float>(pulse.start_f) / fps > mask_end ||
                      mask_start > static_cast<float>(pulse.end_f) / fps)) {
      continue;
    }

    Pulse& out = kept.emplace_back(pulse);
    if (recalc_ipd) {
      // Kept pulses are ordered, so this gap never wraps.
      out.ipd_f = kept.size() == 1 ? 0 : pulse.start_f - kept[kept.size() - 2].end_f;
      out.ipd_s = static_cast<float>(out.ipd_f) / fps;
    }
  }
  return kept;
}

}  // namespace vek
