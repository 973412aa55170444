#pragma once

#include <cstdint>

namespace vek {

// Where a block lies and what its header says.
struct ApertureDetails {
  std::uint64_t aperture_byteloc = 0;
  std::uint32_t aperture_x = 0;
  std::uint32_t aperture_y = 0;
  std::uint32_t aperture_index = 0;
  std::uint32_t record_count = 0;
};

}  // namespace vek
