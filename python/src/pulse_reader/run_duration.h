#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Pure 32-bit arithmetic of the reader's attribute dict, kept free of Python
// and of the core so that it can be checked on its own.

namespace vek::python {

// Seconds per frame, computed in 32-bit arithmetic like every table value.
inline float frame_duration_s(float fps) { return 1.0f / fps; }

// The run length in frames: the ceiling of fps × duration in 32-bit
// arithmetic, saturated into 64 bits (negative or NaN give 0, too large the
// largest value).
inline std::uint64_t run_duration_frames(float fps, float duration_s) {
  const float frames = std::ceil(fps * duration_s);
  if (!(frames > 0.0f)) return 0;
  if (frames >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

}  // namespace vek::python
