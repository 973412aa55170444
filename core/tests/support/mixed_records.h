#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "support/pulse_file_builder.h"

namespace vek::testing {

// Records of every kind with random words: long-pulse and step markers,
// backgrounds, padding, special value words, and gaps long enough to wrap
// the frame counter, so that a fast reader is compared with the plain one
// on all of it.
std::vector<RawRecord> mixed_records(std::size_t count, std::mt19937& random);

}  // namespace vek::testing
