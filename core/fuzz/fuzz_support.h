#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek::fuzz {

// A directory private to this process (under $TMPDIR), removed at exit.
const std::string& scratch_dir();

// The path of `name` inside scratch_dir().
std::string scratch_path(const std::string& name);

// Creates or replaces the file at `path` with exactly `bytes`.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Ends the process with a report: the code under test broke a promise that no
// input may break, which libFuzzer records as a crash.
[[noreturn]] void invariant_failed(const std::string& what);

// Bytes at the end of an open-and-read input that choose the filter settings.
inline constexpr std::size_t kSettingsTrailerBytes = 8;

// Filter settings chosen by the trailer: none, or a record whose fields are
// set from a table of ordinary and extreme values (NaN and infinities too).
std::optional<PulseFilterSettings> settings_from_trailer(
    std::span<const std::uint8_t, kSettingsTrailerBytes> trailer);

// Reads every aperture of `reader` as records, as pulses and as pulses
// selected by `settings`, checking what must hold between the three.
void read_everything(const PulseFileReader& reader,
                     const std::optional<PulseFilterSettings>& settings);

}  // namespace vek::fuzz
