#include "pulse_reader/aperture_columns.h"

#include <limits>
#include <type_traits>

#include "pulse_filter/pulse_selector.h"
#include "pulse_reader/block_reader.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/records/pulse_deriver.h"
#include "pulse_reader/records/record_decoder.h"

namespace vek {
namespace {

// Stops at the first failure; buffers already made are freed with their struct.
template <typename... Columns>
Status allocate_all(std::size_t capacity, Columns&... columns) {
  Status status;
  auto allocate = [&](auto& column) {
    if (!status) return;
    auto buffer = std::remove_reference_t<decltype(column)>::allocate(capacity);
    if (buffer) {
      column = std::move(*buffer);
    } else {
      status = fail(buffer.error());
    }
  };
  (allocate(columns), ...);
  return status;
}

template <typename... Columns>
void set_size_all(std::size_t size, Columns&... columns) {
  (columns.set_size(size), ...);
}

double optional_frames(const std::optional<std::uint32_t>& value) {
  return value ? static_cast<double>(*value) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

Result<ApertureRecordColumns> read_aperture_record_columns(const PulseFileReader& reader,
                                                           std::uint64_t aperture) {
  VEK_TRY_ASSIGN(const ApertureDetails details, read_block_header(reader, aperture));
  ApertureRecordColumns result{{}, details};
  RecordColumns& c = result.columns;
  VEK_TRY(allocate_all(details.record_count, c.ipd_f, c.dur_f, c.bin0_intensity, c.bin1_intensity,
                       c.bin0_bg_mean, c.bin1_bg_mean, c.bin0_bg_std, c.bin1_bg_std, c.start_f,
                       c.record_type, c.long_pulse_duration_f, c.event_f));
  // Plain pointers let the compiler keep the write positions in registers.
  auto* ipd_f = c.ipd_f.data();
  auto* dur_f = c.dur_f.data();
  auto* bin0_intensity = c.bin0_intensity.data();
  auto* bin1_intensity = c.bin1_intensity.data();
  auto* bin0_bg_mean = c.bin0_bg_mean.data();
  auto* bin1_bg_mean = c.bin1_bg_mean.data();
  auto* bin0_bg_std = c.bin0_bg_std.data();
  auto* bin1_bg_std = c.bin1_bg_std.data();
  auto* start_f = c.start_f.data();
  auto* record_type = c.record_type.data();
  auto* long_pulse_duration_f = c.long_pulse_duration_f.data();
  auto* event_f = c.event_f.data();
  const RecordDecoder decoder(reader.encoding_records());
  std::uint32_t total = 0;
  VEK_TRY(for_each_record_chunk(
      reader, details, [&](std::span<const std::byte> bytes, std::uint64_t first) {
        const std::size_t count = bytes.size() / kRecordBytes;
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t row = first + i;
          const Record r =
              decoder.decode(bytes.subspan(i * kRecordBytes).first<kRecordBytes>(), row);
          total += r.ipd_f;
          ipd_f[row] = r.ipd_f;
          dur_f[row] = r.dur_f;
          bin0_intensity[row] = r.bin0_intensity;
          bin1_intensity[row] = r.bin1_intensity;
          bin0_bg_mean[row] = r.bin0_bg_mean;
          bin1_bg_mean[row] = r.bin1_bg_mean;
          bin0_bg_std[row] = r.bin0_bg_std;
          bin1_bg_std[row] = r.bin1_bg_std;
          start_f[row] = total;
          record_type[row] = r.record_type;
          long_pulse_duration_f[row] = optional_frames(r.long_pulse_duration_f);
          event_f[row] = optional_frames(r.event_f);
        }
        return true;
      }));
  set_size_all(details.record_count, c.ipd_f, c.dur_f, c.bin0_intensity, c.bin1_intensity,
               c.bin0_bg_mean, c.bin1_bg_mean, c.bin0_bg_std, c.bin1_bg_std, c.start_f,
               c.record_type, c.long_pulse_duration_f, c.event_f);
  return result;
}

Result<AperturePulseColumns> read_aperture_pulse_columns(
    const PulseFileReader& reader, std::uint64_t aperture,
    const std::optional<PulseFilterSettings>& settings) {
  VEK_TRY_ASSIGN(const ApertureDetails details, read_block_header(reader, aperture));
  AperturePulseColumns result{{}, details};
  PulseColumns& c = result.columns;
  // Every record could be a kept pulse; the columns live only until pandas has
  // copied them, so the unused tail is not worth a reallocation.
  VEK_TRY(allocate_all(details.record_count, c.index, c.start_f, c.end_f, c.dur_f, c.dur_s,
                       c.ipd_f, c.ipd_s, c.snr, c.intensity, c.bin0_intensity,
                       c.intensity_display, c.binratio, c.bg_mean, c.bg_std, c.bin0_bg_mean,
                       c.bin0_bg_std));
  auto* index = c.index.data();
  auto* start_f = c.start_f.data();
  auto* end_f = c.end_f.data();
  auto* dur_f = c.dur_f.data();
  auto* dur_s = c.dur_s.data();
  auto* ipd_f = c.ipd_f.data();
  auto* ipd_s = c.ipd_s.data();
  auto* snr = c.snr.data();
  auto* intensity = c.intensity.data();
  auto* bin0_intensity = c.bin0_intensity.data();
  auto* intensity_display = c.intensity_display.data();
  auto* binratio = c.binratio.data();
  auto* bg_mean = c.bg_mean.data();
  auto* bg_std = c.bg_std.data();
  auto* bin0_bg_mean = c.bin0_bg_mean.data();
  auto* bin0_bg_std = c.bin0_bg_std.data();

  const RecordDecoder decoder(reader.encoding_records());
  PulseDeriver deriver(reader.fps());
  std::optional<PulseSelector> selector;
  if (settings) selector.emplace(*settings, reader.fps());
  bool unsorted = false;
  std::size_t kept = 0;
  VEK_TRY(for_each_record_chunk(
      reader, details, [&](std::span<const std::byte> bytes, std::uint64_t first) {
        const std::size_t count = bytes.size() / kRecordBytes;
        Pulse p;
        for (std::size_t i = 0; i < count; ++i) {
          const Record r =
              decoder.decode(bytes.subspan(i * kRecordBytes).first<kRecordBytes>(), first + i);
          if (!deriver.next(r, p)) continue;
          if (selector) {
            const auto verdict = selector->judge(p);
            if (verdict == PulseSelector::Verdict::kUnsorted) {
              unsorted = true;
              return false;
            }
            if (verdict == PulseSelector::Verdict::kDrop) continue;
          }
          index[kept] = p.index;
          start_f[kept] = p.start_f;
          end_f[kept] = p.end_f;
          dur_f[kept] = p.dur_f;
          dur_s[kept] = p.dur_s;
          ipd_f[kept] = p.ipd_f;
          ipd_s[kept] = p.ipd_s;
          snr[kept] = p.snr;
          intensity[kept] = p.intensity;
          bin0_intensity[kept] = p.bin0_intensity;
          intensity_display[kept] = p.intensity_display;
          binratio[kept] = p.binratio;
          bg_mean[kept] = p.bg_mean;
          bg_std[kept] = p.bg_std;
          bin0_bg_mean[kept] = p.bin0_bg_mean;
          bin0_bg_std[kept] = p.bin0_bg_std;
          ++kept;
        }
        return true;
      }));
  if (unsorted) return fail(kPulsesNotSorted);
  auto finish = [kept](auto&... columns) {
    (columns.set_size(kept), ...);
  };
  finish(c.index, c.start_f, c.end_f, c.dur_f, c.dur_s, c.ipd_f, c.ipd_s, c.snr, c.intensity,
         c.bin0_intensity, c.intensity_display, c.binratio, c.bg_mean, c.bg_std, c.bin0_bg_mean,
         c.bin0_bg_std);
  return result;
}

}  // namespace vek
