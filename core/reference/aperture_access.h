#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/aperture_details.h"
#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/records/pulse.h"
#include "pulse_reader/records/record.h"

namespace vek {

struct ApertureRecords {
  std::vector<Record> records;
  ApertureDetails details;
};

struct AperturePulses {
  std::vector<Pulse> pulses;
  ApertureDetails details;
};

// All records of one aperture's block, decoded in block order.
Result<ApertureRecords> read_aperture_records(const PulseFileReader& reader,
                                              std::uint64_t aperture);

// The aperture's pulses, selected by `settings` when there are any.
Result<AperturePulses> read_aperture_pulses(const PulseFileReader& reader, std::uint64_t aperture,
                                            const std::optional<PulseFilterSettings>& settings);

}  // namespace vek
