#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vek {

// Element type of a table column, as tables show it.
enum class ColumnKind { kU16, kU32, kU64, kF32, kF64, kRecordType };

// One column of a table: its name and element type.
struct TableField {
  std::string_view name;
  ColumnKind kind;
};

// The all-records table's columns, in table order; RecordColumns::for_each_column
// visits its buffers in this order.
inline constexpr std::array<TableField, 12> kRecordFields{{
    {"ipd_f", ColumnKind::kU16},
    {"dur_f", ColumnKind::kU16},
    {"bin0_intensity", ColumnKind::kF32},
    {"bin1_intensity", ColumnKind::kF32},
    {"bin0_bg_mean", ColumnKind::kF32},
    {"bin1_bg_mean", ColumnKind::kF32},
    {"bin0_bg_std", ColumnKind::kF32},
    {"bin1_bg_std", ColumnKind::kF32},
    {"start_f", ColumnKind::kU32},
    {"record_type", ColumnKind::kRecordType},
    {"long_pulse_duration_f", ColumnKind::kF64},
    {"event_f", ColumnKind::kF64},
}};

// The pulses' fields, in table order ("index" becomes the pulses table's
// index; "aperture_index" is not a field); PulseColumns::for_each_column
// visits its buffers in this order.
inline constexpr std::array<TableField, 16> kPulseFields{{
    {"index", ColumnKind::kU64},
    {"start_f", ColumnKind::kU32},
    {"end_f", ColumnKind::kU32},
    {"dur_f", ColumnKind::kU32},
    {"dur_s", ColumnKind::kF32},
    {"ipd_f", ColumnKind::kU32},
    {"ipd_s", ColumnKind::kF32},
    {"snr", ColumnKind::kF32},
    {"intensity", ColumnKind::kF32},
    {"bin0_intensity", ColumnKind::kF32},
    {"intensity_display", ColumnKind::kF32},
    {"binratio", ColumnKind::kF32},
    {"bg_mean", ColumnKind::kF32},
    {"bg_std", ColumnKind::kF32},
    {"bin0_bg_mean", ColumnKind::kF32},
    {"bin0_bg_std", ColumnKind::kF32},
}};

}  // namespace vek
