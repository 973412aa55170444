#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/records/pulse.h"

namespace vek {

inline constexpr const char* kPulsesNotSorted = "The provided pulses aren't sorted!";

// Judges an aperture's pulses one at a time, in block order: the order check,
// then the configured tests, then the inter-pulse recalculation of kept ones.
// The settings are read once, into plain members, before the first pulse.
class PulseSelector {
 public:
  enum class Verdict { kKeep, kDrop, kUnsorted };

  PulseSelector(const PulseFilterSettings& settings, float fps)
      : has_min_dur_f_(settings.min_dur_f.has_value()),
        min_dur_f_(settings.min_dur_f.value_or(0)),
        min_dur_s_(bound_of(settings.min_dur_s)),
        max_dur_s_(bound_of(settings.max_dur_s)),
        min_snr_(bound_of(settings.min_snr)),
        min_intensity_(bound_of(settings.min_intensity)),
        min_binratio_(bound_of(settings.min_binratio)),
        max_binratio_(bound_of(settings.max_binratio)),
        start_m_(bound_of(settings.start_m)),
        end_m_(bound_of(settings.end_m)),
        has_mask_(settings.mask_s.has_value()),
        mask_start_(settings.mask_s.value_or(std::pair{0.0f, 0.0f}).first),
        mask_end_(settings.mask_s.value_or(std::pair{0.0f, 0.0f}).second),
        recalc_ipd_(settings.recalc_ipd),
        fps_(fps),
        frames_per_minute_(60.0f * fps) {}

  // The verdict on the next pulse; a kept pulse's inter-pulse duration is
  // rewritten when recalculation is asked for.
  Verdict judge(Pulse& pulse) {
    if (pulse.start_f <= prev_end_) return Verdict::kUnsorted;
    prev_end_ = pulse.end_f;
    if (!passes(pulse)) return Verdict::kDrop;
    if (recalc_ipd_) {
      // Kept pulses are ordered, so this gap never wraps.
      pulse.ipd_f = has_kept_ ? pulse.start_f - last_kept_end_ : 0;
      pulse.ipd_s = static_cast<float>(pulse.ipd_f) / fps_;
    }
    has_kept_ = true;
    last_kept_end_ = pulse.end_f;
    return Verdict::kKeep;
  }

 private:
  struct Bound {
    bool set = false;
    float value = 0.0f;
  };
  static Bound bound_of(const std::optional<float>& setting) {
    return setting ? Bound{true, *setting} : Bound{};
  }

  // Every comparison is written so that NaN on either side fails it.
  bool passes(const Pulse& pulse) const {
    if (has_min_dur_f_ && !(pulse.dur_f >= min_dur_f_)) return false;
    if (min_dur_s_.set && !(pulse.dur_s >= min_dur_s_.value)) return false;
    if (max_dur_s_.set && !(pulse.dur_s <= max_dur_s_.value)) return false;
    if (min_snr_.set && !(pulse.snr >= min_snr_.value)) return false;
    if (min_intensity_.set && !(pulse.intensity >= min_intensity_.value)) return false;
    if (min_binratio_.set && !(pulse.binratio >= min_binratio_.value)) return false;
    if (max_binratio_.set && !(pulse.binratio <= max_binratio_.value)) return false;
    if (start_m_.set &&
        !(static_cast<float>(pulse.start_f) / frames_per_minute_ >= start_m_.value)) {
      return false;
    }
    if (end_m_.set && !(static_cast<float>(pulse.end_f) / frames_per_minute_ <= end_m_.value)) {
      return false;
    }
    if (has_mask_ && !(static_cast<float>(pulse.start_f) / fps_ > mask_end_ ||
                       mask_start_ > static_cast<float>(pulse.end_f) / fps_)) {
      return false;
    }
    return true;
  }

  bool has_min_dur_f_;
  std::uint32_t min_dur_f_;
  Bound min_dur_s_, max_dur_s_, min_snr_, min_intensity_, min_binratio_, max_binratio_;
  Bound start_m_, end_m_;
  bool has_mask_;
  float mask_start_, mask_end_;
  bool recalc_ipd_;
  float fps_;
  float frames_per_minute_;
  // Starting from 0 makes a first pulse at frame 0 count as out of order.
  std::uint32_t prev_end_ = 0;
  bool has_kept_ = false;
  std::uint32_t last_kept_end_ = 0;
};

}  // namespace vek
