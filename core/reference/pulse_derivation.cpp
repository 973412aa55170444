#include "reference/pulse_derivation.h"

#include <algorithm>
#include <cstddef>

#include "reference/pulse_deriver.h"

namespace vek {

std::vector<Pulse> derive_pulses(std::span<const Record> records, float fps) {
  // Counting first keeps a block full of non-pulse records from reserving
  // room it never uses.
  const auto pulse_count = static_cast<std::size_t>(
      std::ranges::count(records, RecordType::kPulse, &Record::record_type));
  std::vector<Pulse> pulses;
  pulses.reserve(pulse_count);
  PulseDeriver deriver(fps);
  Pulse pulse;
  for (const Record& record : records) {
    if (deriver.next(record, pulse)) pulses.push_back(pulse);
  }
  return pulses;
}

}  // namespace vek
