#pragma once

#include <span>
#include <vector>

#include "common/result.h"
#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/records/pulse.h"

namespace vek {

// Checks that the pulses are in time order and keeps those that pass every
// configured test, recomputing inter-pulse durations when asked.
Result<std::vector<Pulse>> select_pulses(std::span<const Pulse> pulses,
                                         const PulseFilterSettings& settings, float fps);

}  // namespace vek
