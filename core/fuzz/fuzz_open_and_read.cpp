// Opens whatever bytes the fuzzer makes as a pulse file and reads all of it:
// every aperture's records, its pulses, and its pulses under filter settings
// chosen by the input's last bytes. Anything but data or an error is a bug.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vek;
  const std::span<const std::uint8_t> input(data, size);
  std::span<const std::uint8_t> file_bytes = input;
  std::optional<PulseFilterSettings> settings;
  if (input.size() >= fuzz::kSettingsTrailerBytes) {
    file_bytes = input.first(input.size() - fuzz::kSettingsTrailerBytes);
    settings = fuzz::settings_from_trailer(input.last<fuzz::kSettingsTrailerBytes>());
  }

  static const std::string path = fuzz::scratch_path("input.bin");
  fuzz::write_file(path, file_bytes);
  auto reader = PulseFileReader::open(path);
  if (!reader) {
    if (reader.error().message().empty())
      fuzz::invariant_failed("an open failed without a message");
    return 0;
  }
  fuzz::read_everything(*reader, settings);
  return 0;
}
