#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pulse_reader/aperture_details.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek {

// An aperture that could not be read, with the per-aperture reader's message.
struct ApertureFailure {
  std::uint64_t aperture = 0;
  std::string message;
};

// What a whole-file read visits: the blocks whose headers could be read, in
// ascending aperture order, and the apertures whose headers could not.
struct BulkPlan {
  std::vector<std::uint64_t> apertures;
  std::vector<ApertureDetails> blocks;    // one per entry of `apertures`
  std::vector<ApertureFailure> failures;  // ascending by aperture
  std::uint64_t record_count = 0;         // over `blocks`: the most rows any table can have
};

// Reads the block header of each of `apertures` (ascending, distinct) on
// `threads` threads. Only memory shortage throws; a header that cannot be read
// is a failure of its aperture.
BulkPlan plan_bulk_read(const PulseFileReader& reader, std::span<const std::uint64_t> apertures,
                        std::size_t threads);

}  // namespace vek
