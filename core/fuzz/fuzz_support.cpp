/*
 * Shared machinery for the fuzz targets: a per-process scratch directory for input files, an
 * abort-based invariant report, a decoder that turns trailer bytes into filter settings, and
 * read_everything, which reads each aperture several ways and cross-checks them. For each
 * aperture, read_aperture requires record lists and record columns to agree, pulses re-derived
 * from the records to match read_aperture_pulses, and pulse lists to match pulse columns both
 * unfiltered and filtered. Float fields are compared by bit pattern, so NaN payloads and the sign
 * of zero must match exactly. scratch_dir creates the directory on first use, and scratch_path and
 * write_file build on it.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "pulse_filter/pulse_selector.h"
#include "pulse_reader/aperture_columns.h"
#include "reference/aperture_access.h"
#include "reference/pulse_derivation.h"

namespace vek::fuzz {
namespace {

// Values a filter setting takes: ordinary thresholds, the edges of the float
// range, and the values every comparison must treat literally.
constexpr std::array<float, 16> kFloatValues = {
    0.0f,
    -0.0f,
    1.0f,
    0.5f,
    0.05f,
    3.0f,
    100.0f,
    -1.0f,
    1e-3f,
    1e30f,
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    16777216.0f,
};

// Minimum-duration frame thresholds: small counts, byte and 16-bit edges, and values at and near
// the top of the unsigned 32-bit range.
constexpr std::array<std::uint32_t, 16> kFrameValues = {
    0, 1, 2, 3, 4, 5, 8, 16, 100, 255, 1000, 65535, 65536, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,
};

// Registered with atexit by scratch_dir; the error_code overload reports a failed removal through
// `ignored` instead of throwing while the process exits.
void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

// Unlike ==, this tells -0.0f from 0.0f and holds for two NaNs with the same bits, so a reader
// that changes a zero's sign or a NaN payload is caught.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// compare_ipd false skips ipd_f and ipd_s, the two fields a selection with recalc_ipd recomputes;
// every other field must match.
bool same_pulse(const Pulse& a, const Pulse& b, bool compare_ipd) {
  return a.index == b.index && a.start_f == b.start_f && a.end_f == b.end_f && a.dur_f == b.dur_f &&
         same_bits(a.dur_s, b.dur_s) &&
         (!compare_ipd || (a.ipd_f == b.ipd_f && same_bits(a.ipd_s, b.ipd_s))) &&
         same_bits(a.snr, b.snr) && same_bits(a.intensity, b.intensity) &&
         same_bits(a.bin0_intensity, b.bin0_intensity) &&
         same_bits(a.intensity_display, b.intensity_display) && same_bits(a.binratio, b.binratio) &&
         same_bits(a.bg_mean, b.bg_mean) && same_bits(a.bg_std, b.bg_std) &&
         same_bits(a.bin0_bg_mean, b.bin0_bg_mean) && same_bits(a.bin0_bg_std, b.bin0_bg_std);
}

// True when no bound is engaged and recalc_ipd is off, so a selection with these settings must
// keep every pulse.
bool selects_nothing_out(const PulseFilterSettings& s) {
  return !s.min_dur_f && !s.min_dur_s && !s.max_dur_s && !s.min_snr && !s.min_intensity &&
         !s.min_binratio && !s.max_binratio && !s.start_m && !s.end_m && !s.mask_s && !s.recalc_ipd;
}

// A selection keeps a subsequence of the pulses, each unchanged but for its
// inter-pulse duration when that is recomputed.
void check_selection(const std::vector<Pulse>& all, const std::vector<Pulse>& kept,
                     const PulseFilterSettings& settings) {
  // `at` only moves forward, so kept must be an ordered subsequence of all: with all indices 1,2,3
  // and kept 3,1, the search for 1 starts past 3, runs off the end and fails.
  std::size_t at = 0;
  for (const Pulse& pulse : kept) {
    while (at < all.size() && all[at].index != pulse.index) ++at;
    if (at == all.size()) invariant_failed("a selected pulse is not among the aperture's pulses");
    // The selected pulse is matched to the source pulse with the same index; ipd is left out of
    // the comparison when recalc_ipd may have changed it.
    if (!same_pulse(all[at], pulse, !settings.recalc_ipd)) {
      invariant_failed("a selected pulse differs from the pulse it was selected from");
    }
    ++at;
  }
  // Settings that select nothing out must keep exactly the pulse count they were given.
  if (selects_nothing_out(settings) && kept.size() != all.size()) {
    invariant_failed("settings with nothing set dropped pulses");
  }
}

// Optional frame counts appear in the columns as doubles, with NaN for absent: a present 7 must
// read 7.0, an absent value any NaN.
bool same_frames(double column, const std::optional<std::uint32_t>& value) {
  return value ? column == static_cast<double>(*value) : std::isnan(column);
}

// The column readers promise the list readers' results, bit for bit.
void check_record_columns(const std::vector<Record>& records, const RecordColumns& c) {
  // The row counts must match before any row is compared.
  if (c.ipd_f.size() != records.size() || c.event_f.size() != records.size()) {
    invariant_failed("record columns have another length than the records");
  }
  // The start_f column must equal the running uint32 sum of ipd_f, wrapping on overflow: ipd_f 5
  // then 3 give starts 5 and 8.
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    start += r.ipd_f;
    const bool same = c.ipd_f.data()[i] == r.ipd_f && c.dur_f.data()[i] == r.dur_f &&
                      same_bits(c.bin0_intensity.data()[i], r.bin0_intensity) &&
                      same_bits(c.bin1_intensity.data()[i], r.bin1_intensity) &&
                      same_bits(c.bin0_bg_mean.data()[i], r.bin0_bg_mean) &&
                      same_bits(c.bin1_bg_mean.data()[i], r.bin1_bg_mean) &&
                      same_bits(c.bin0_bg_std.data()[i], r.bin0_bg_std) &&
                      same_bits(c.bin1_bg_std.data()[i], r.bin1_bg_std) &&
                      c.start_f.data()[i] == start && c.record_type.data()[i] == r.record_type &&
                      same_frames(c.long_pulse_duration_f.data()[i], r.long_pulse_duration_f) &&
                      same_frames(c.event_f.data()[i], r.event_f);
    // The row number in the message locates the first mismatching record.
    if (!same)
      invariant_failed("record columns differ from the records at row " + std::to_string(i));
  }
}

// Builds the list form of row j by aggregate initialisation, in Pulse's field order, so same_pulse
// can compare it with the list reader's pulse.
Pulse pulse_row(const PulseColumns& c, std::size_t j) {
  return Pulse{c.index.data()[j],
               c.start_f.data()[j],
               c.end_f.data()[j],
               c.dur_f.data()[j],
               c.dur_s.data()[j],
               c.ipd_f.data()[j],
               c.ipd_s.data()[j],
               c.snr.data()[j],
               c.intensity.data()[j],
               c.bin0_intensity.data()[j],
               c.intensity_display.data()[j],
               c.binratio.data()[j],
               c.bg_mean.data()[j],
               c.bg_std.data()[j],
               c.bin0_bg_mean.data()[j],
               c.bin0_bg_std.data()[j]};
}

void check_pulse_columns(const Result<AperturePulses>& list,
                         const Result<AperturePulseColumns>& columns) {
  // Both readers must fail or both succeed; the message shows the error of whichever one failed.
  if (list.has_value() != columns.has_value()) {
    invariant_failed("pulse columns and pulse lists disagree on failing: " +
                     (list ? columns.error().message() : list.error().message()));
  }
  if (!list) {
    // Two failures must also carry the same message.
    if (list.error().message() != columns.error().message()) {
      invariant_failed("pulse columns fail otherwise than pulse lists: " +
                       columns.error().message());
    }
    return;
  }
  const PulseColumns& c = columns->columns;
  // size(), start_f and bin0_bg_std must all equal the list length before rows are read.
  const bool sizes_match = c.size() == list->pulses.size() && c.start_f.size() == c.size() &&
                           c.bin0_bg_std.size() == c.size();
  if (!sizes_match) invariant_failed("pulse columns have another length than the pulse list");
  for (std::size_t j = 0; j < c.size(); ++j) {
    if (!same_pulse(pulse_row(c, j), list->pulses[j], true)) {
      invariant_failed("pulse columns differ from the pulse list at row " + std::to_string(j));
    }
  }
}

// Reads one aperture as records and as pulses, unfiltered and then with `settings`, and checks
// what must hold between these results.
void read_aperture(const PulseFileReader& reader, std::uint64_t aperture,
                   const std::optional<PulseFilterSettings>& settings) {
  auto records = read_aperture_records(reader, aperture);
  auto record_columns = read_aperture_record_columns(reader, aperture);
  // Record lists and record columns must fail together; only when both succeed are they compared.
  if (records.has_value() != record_columns.has_value()) {
    invariant_failed("record columns and record lists disagree on failing");
  }
  if (!records) return;
  check_record_columns(records->records, record_columns->columns);
  // The decoded record count must equal the count in the block header.
  if (records->records.size() != records->details.record_count) {
    invariant_failed("the record count differs from the block header's");
  }
  // Records are numbered by their position in the block, starting at 0.
  for (std::size_t i = 0; i < records->records.size(); ++i) {
    if (records->records[i].index != i) invariant_failed("a record index is not its position");
  }

  // The file does not change between reads, so the same block reads again.
  auto pulses = read_aperture_pulses(reader, aperture, std::nullopt);
  // Pulses come from the same records, so once the records read they must read too.
  if (!pulses)
    invariant_failed("pulses failed where records succeeded: " + pulses.error().message());
  // Pulses derived here from the already decoded records must equal, bit for bit, what
  // read_aperture_pulses returns.
  const std::vector<Pulse> derived = derive_pulses(records->records, reader.fps());
  if (derived.size() != pulses->pulses.size())
    invariant_failed("pulse count differs from derivation");
  for (std::size_t i = 0; i < derived.size(); ++i) {
    if (!same_pulse(derived[i], pulses->pulses[i], true)) {
      invariant_failed("pulses differ from their derivation");
    }
  }

  // Unfiltered pulse columns must match the unfiltered pulse list.
  check_pulse_columns(pulses, read_aperture_pulse_columns(reader, aperture, std::nullopt));

  // Without trailer settings the filtered reads are skipped.
  if (!settings) return;
  auto selected = read_aperture_pulses(reader, aperture, settings);
  check_pulse_columns(selected, read_aperture_pulse_columns(reader, aperture, settings));
  if (!selected) {
    // Out-of-order pulses are the only accepted reason for a selection to fail.
    if (selected.error().message() != kPulsesNotSorted) {
      invariant_failed("unexpected selection error: " + selected.error().message());
    }
    return;
  }
  // A successful selection must be a subsequence of the unfiltered pulses.
  check_selection(pulses->pulses, selected->pulses, *settings);
}

}  // namespace

// The lambda runs once: it uses TMPDIR when set and non-empty, else /tmp, and mkdtemp fills in the
// XXXXXX in place; any failure aborts.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vek-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  // Registering after dir is built means the atexit handler runs before dir is destroyed at exit,
  // so remove_scratch_dir can still call scratch_dir.
  static const bool registered = [] { return std::atexit(remove_scratch_dir) == 0; }();
  (void)registered;
  return dir;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

// O_TRUNC keeps a shorter input from leaving the tail of the previous one; mode 0600 makes the
// file owner-only.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues from `done`; an error or a
  // zero-byte write aborts.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

// Aborts so the fuzzer records the input as a crash; the message goes to stderr first.
void invariant_failed(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// Bytes 0-1 are little-endian flags, and bit 0 off means no settings. Bits 1-11 each engage one
// field, whose value is picked by nibble k of bytes 2-7, low nibble for even k and high for odd.
// With byte 2 = 0x3A, choice(0) is 10 (min_dur_f = kFrameValues[10] = 1000) and choice(1) is 3
// (kFloatValues[3] = 0.5f).
std::optional<PulseFilterSettings> settings_from_trailer(
    std::span<const std::uint8_t, kSettingsTrailerBytes> trailer) {
  const unsigned flags = trailer[0] | (unsigned{trailer[1]} << 8);
  if ((flags & 1u) == 0) return std::nullopt;
  const auto choice = [&](unsigned k) {
    const std::uint8_t byte = trailer[2 + k / 2];
    return (k % 2 == 0 ? byte : byte >> 4) & 0x0Fu;
  };
  const auto wanted = [&](unsigned bit) { return (flags >> bit & 1u) != 0; };
  const auto float_of = [&](unsigned k) { return kFloatValues[choice(k)]; };

  PulseFilterSettings settings;
  if (wanted(1)) settings.min_dur_f = kFrameValues[choice(0)];
  if (wanted(2)) settings.min_dur_s = float_of(1);
  if (wanted(3)) settings.max_dur_s = float_of(2);
  if (wanted(4)) settings.min_snr = float_of(3);
  if (wanted(5)) settings.min_intensity = float_of(4);
  if (wanted(6)) settings.min_binratio = float_of(5);
  if (wanted(7)) settings.max_binratio = float_of(6);
  if (wanted(8)) settings.start_m = float_of(7);
  if (wanted(9)) settings.end_m = float_of(8);
  if (wanted(10)) settings.mask_s = std::pair{float_of(9), float_of(10)};
  // recalc_ipd is always assigned, from bit 11.
  settings.recalc_ipd = wanted(11);
  return settings;
}

void read_everything(const PulseFileReader& reader,
                     const std::optional<PulseFilterSettings>& settings) {
  // Sorting and dropping duplicates reads each aperture once, in ascending order, and lets
  // binary_search below work.
  std::vector<std::uint64_t> apertures(reader.apertures().begin(), reader.apertures().end());
  std::ranges::sort(apertures);
  apertures.erase(std::ranges::unique(apertures).begin(), apertures.end());
  for (const std::uint64_t aperture : apertures) read_aperture(reader, aperture, settings);

  // Apertures the file cannot hold are refused, not read.
  const std::uint64_t beyond = apertures.empty() ? 0 : apertures.back() + 1;
  for (const std::uint64_t absent : {beyond, std::numeric_limits<std::uint64_t>::max()}) {
    if (std::ranges::binary_search(apertures, absent)) continue;
    // Reading an aperture that is not in the index must fail.
    if (read_aperture_records(reader, absent)) invariant_failed("an absent aperture was read");
  }
}

}  // namespace vek::fuzz
