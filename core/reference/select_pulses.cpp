#include "reference/select_pulses.h"

#include "pulse_filter/pulse_selector.h"

namespace vek {

Result<std::vector<Pulse>> select_pulses(std::span<const Pulse> pulses,
                                         const PulseFilterSettings& settings, float fps) {
  PulseSelector selector(settings, fps);
  std::vector<Pulse> kept;
  kept.reserve(pulses.size());
  for (Pulse pulse : pulses) {
    switch (selector.judge(pulse)) {
      case PulseSelector::Verdict::kUnsorted:
        return fail(kPulsesNotSorted);
      case PulseSelector::Verdict::kKeep:
        kept.push_back(pulse);
        break;
      case PulseSelector::Verdict::kDrop:
        break;
    }
  }
  return kept;
}

}  // namespace vek
