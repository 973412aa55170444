#pragma once

#include <span>
#include <vector>

#include "pulse_reader/records/pulse.h"
#include "pulse_reader/records/record.h"

namespace vek {

// One Pulse per "pulse" record, with absolute frames counted from the start
// of the block (unsigned 32-bit, wrapping) and 32-bit float measures.
std::vector<Pulse> derive_pulses(std::span<const Record> records, float fps);

}  // namespace vek
