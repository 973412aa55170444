#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "pulse_filter/pulse_filter_settings.h"

namespace vek {

inline constexpr const char* kPulsesNotSorted = "The provided pulses aren't sorted!";

// A group of an aperture's derived pulses, as columns, in block order.
struct PulseGroup {
  std::size_t count = 0;
  const std::uint32_t* start_f = nullptr;
  const std::uint32_t* end_f = nullptr;
  const std::uint32_t* dur_f = nullptr;
  const float* dur_s = nullptr;
  const float* snr = nullptr;
  const float* intensity = nullptr;
  const float* binratio = nullptr;
  // Rewritten for kept pulses when inter-pulse recalculation is asked for.
  std::uint32_t* ipd_f = nullptr;
  float* ipd_s = nullptr;
};

// Judges an aperture's pulses group by group, in block order: the order
// check, then the configured tests, then the inter-pulse recalculation of
// kept ones. Each test is one pass over the group's column, without branches,
// so that the compiler vectorises it. The settings are read once, into plain
// members, before the first pulse.
class PulseSelector {
 public:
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

  // Sets keep[j] to 1 for each pulse of the group that is kept and to 0 for
  // each that is dropped. Returns false, judging nothing, when a pulse does
  // not start after the previous one ended.
  bool judge(const PulseGroup& g, std::uint8_t* keep) {
    const std::size_t n = g.count;
    if (n == 0) return true;
    bool sorted = g.start_f[0] > prev_end_;
    for (std::size_t j = 1; j < n; ++j) sorted &= g.start_f[j] > g.end_f[j - 1];
    if (!sorted) return false;
    prev_end_ = g.end_f[n - 1];
    std::fill_n(keep, n, std::uint8_t{1});
    // Every comparison is written so that NaN on either side fails it.
    if (has_min_dur_f_) require(keep, n, [&](std::size_t j) { return g.dur_f[j] >= min_dur_f_; });
    require_at_least(keep, n, g.dur_s, min_dur_s_);
    require_at_most(keep, n, g.dur_s, max_dur_s_);
    require_at_least(keep, n, g.snr, min_snr_);
    require_at_least(keep, n, g.intensity, min_intensity_);
    require_at_least(keep, n, g.binratio, min_binratio_);
    require_at_most(keep, n, g.binratio, max_binratio_);
    if (start_m_.set) {
      require(keep, n, [&](std::size_t j) {
        return static_cast<float>(g.start_f[j]) / frames_per_minute_ >= start_m_.value;
      });
    }
    if (end_m_.set) {
      require(keep, n, [&](std::size_t j) {
        return static_cast<float>(g.end_f[j]) / frames_per_minute_ <= end_m_.value;
      });
    }
    if (has_mask_) {
      require(keep, n, [&](std::size_t j) {
        return (static_cast<float>(g.start_f[j]) / fps_ > mask_end_) |
               (mask_start_ > static_cast<float>(g.end_f[j]) / fps_);
      });
    }
    if (recalc_ipd_) recalculate_gaps(g, keep);
    return true;
  }

 private:
  struct Bound {
    bool set = false;
    float value = 0.0f;
  };
  static Bound bound_of(const std::optional<float>& setting) {
    return setting ? Bound{true, *setting} : Bound{};
  }

  template <typename Test>
  static void require(std::uint8_t* __restrict keep, std::size_t n, Test test) {
    for (std::size_t j = 0; j < n; ++j) keep[j] &= static_cast<std::uint8_t>(test(j));
  }
  static void require_at_least(std::uint8_t* keep, std::size_t n, const float* __restrict x,
                               Bound bound) {
    if (bound.set) require(keep, n, [&](std::size_t j) { return x[j] >= bound.value; });
  }
  static void require_at_most(std::uint8_t* keep, std::size_t n, const float* __restrict x,
                              Bound bound) {
    if (bound.set) require(keep, n, [&](std::size_t j) { return x[j] <= bound.value; });
  }

  // Each kept pulse's gap is measured from the previous kept pulse; kept
  // pulses are ordered, so it never wraps.
  void recalculate_gaps(const PulseGroup& g, const std::uint8_t* keep) {
    for (std::size_t j = 0; j < g.count; ++j) {
      if (!keep[j]) continue;
      g.ipd_f[j] = has_kept_ ? g.start_f[j] - last_kept_end_ : 0;
      g.ipd_s[j] = static_cast<float>(g.ipd_f[j]) / fps_;
      has_kept_ = true;
      last_kept_end_ = g.end_f[j];
    }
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
