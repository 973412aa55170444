#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/result.h"
#include "pulse_reader/aperture_details.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek {

// Looks the aperture up, reads its 16-byte block header and checks that the
// records it announces lie within the file ("failed to fill whole buffer").
Result<ApertureDetails> read_block_header(const PulseFileReader& reader, std::uint64_t aperture);

// Visits the block's stored records in order, in pieces of whole records,
// until `visit` returns false: a piece-sized buffer keeps the bytes in cache
// while they are decoded.
Status for_each_record_chunk(const PulseFileReader& reader, const ApertureDetails& details,
                             const std::function<bool(std::span<const std::byte> records,
                                                      std::uint64_t first_position)>& visit);

}  // namespace vek
