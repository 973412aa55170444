#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "common/column_buffer.h"
#include "common/result.h"
#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/aperture_details.h"
#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/records/record.h"
#include "pulse_reader/table_fields.h"

namespace vek {

// An aperture's records as table columns, decoded straight from the block.
struct RecordColumns {
  ColumnBuffer<std::uint16_t> ipd_f, dur_f;
  ColumnBuffer<float> bin0_intensity, bin1_intensity, bin0_bg_mean, bin1_bg_mean, bin0_bg_std,
      bin1_bg_std;
  // Running total of ipd_f (gaps only), wrapping at 32 bits.
  ColumnBuffer<std::uint32_t> start_f;
  ColumnBuffer<RecordType> record_type;
  // NaN where the record carries no such value.
  ColumnBuffer<double> long_pulse_duration_f, event_f;

  // Calls `visit` on every column, in the order of kRecordFields.
  template <typename Visit>
  void for_each_column(Visit&& visit) {
    visit(ipd_f), visit(dur_f), visit(bin0_intensity), visit(bin1_intensity);
    visit(bin0_bg_mean), visit(bin1_bg_mean), visit(bin0_bg_std), visit(bin1_bg_std);
    visit(start_f), visit(record_type), visit(long_pulse_duration_f), visit(event_f);
  }
};

// An aperture's (selected) pulses as table columns, one per Pulse field.
struct PulseColumns {
  ColumnBuffer<std::uint64_t> index;
  ColumnBuffer<std::uint32_t> start_f, end_f, dur_f;
  ColumnBuffer<float> dur_s;
  ColumnBuffer<std::uint32_t> ipd_f;
  ColumnBuffer<float> ipd_s, snr, intensity, bin0_intensity, intensity_display, binratio, bg_mean,
      bg_std, bin0_bg_mean, bin0_bg_std;

  std::size_t size() const { return index.size(); }

  // Every column, in the order of kPulseFields (and of Pulse's fields).
  auto columns() {
    return std::tie(index, start_f, end_f, dur_f, dur_s, ipd_f, ipd_s, snr, intensity,
                    bin0_intensity, intensity_display, binratio, bg_mean, bg_std, bin0_bg_mean,
                    bin0_bg_std);
  }

  // Calls `visit` on every column, in the order of kPulseFields.
  template <typename Visit>
  void for_each_column(Visit&& visit) {
    std::apply([&](auto&... column) { (visit(column), ...); }, columns());
  }
};

struct ApertureRecordColumns {
  RecordColumns columns;
  ApertureDetails details;
};

struct AperturePulseColumns {
  PulseColumns columns;
  ApertureDetails details;
};

// Decodes every record of the block `details` describes into `columns`,
// each of which has room for details.record_count rows (allocated or views).
Status decode_record_columns(const PulseFileReader& reader, const ApertureDetails& details,
                             RecordColumns& columns);

// Derives (and, with settings, selects) the block's pulses into `columns`,
// each of which has room for details.record_count rows; returns the number
// of rows written.
Result<std::size_t> decode_pulse_columns(const PulseFileReader& reader,
                                         const ApertureDetails& details,
                                         const std::optional<PulseFilterSettings>& settings,
                                         PulseColumns& columns);

// As above, from the block's stored records already in memory (a whole
// number of records, all of the block's).
Status decode_record_columns(const PulseFileReader& reader, std::span<const std::byte> records,
                             RecordColumns& columns);

// As above, from the block's stored records already in memory.
Result<std::size_t> decode_pulse_columns(const PulseFileReader& reader,
                                         std::span<const std::byte> records,
                                         const std::optional<PulseFilterSettings>& settings,
                                         PulseColumns& columns);

// The same records as read_aperture_records, as columns, in one pass.
Result<ApertureRecordColumns> read_aperture_record_columns(const PulseFileReader& reader,
                                                           std::uint64_t aperture);

// The same pulses as read_aperture_pulses, as columns, in one pass.
Result<AperturePulseColumns> read_aperture_pulse_columns(
    const PulseFileReader& reader, std::uint64_t aperture,
    const std::optional<PulseFilterSettings>& settings);

}  // namespace vek
