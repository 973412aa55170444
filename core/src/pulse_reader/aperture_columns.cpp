#include "pulse_reader/aperture_columns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/byte_order.h"
#include "common/vector_clones.h"
#include "pulse_filter/pulse_selector.h"
#include "pulse_reader/block_reader.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/records/record_decoder.h"

// Both readers work on small groups of records: the group's words are spread
// into one array per word, and branch-free passes over whole arrays, which
// the compiler vectorises, sort out record kinds, decode values, divide and
// select, writing straight into the table columns. Only the running frame
// counts go record by record. The results are those of the record-at-a-time
// readers in core/reference (decode_record, PulseDeriver, select_pulses);
// tests hold the two paths to the same bits.

namespace vek {
namespace {

// Records per group: their staged words stay in the first-level caches.
constexpr std::size_t kGroup = 2048;
constexpr std::size_t kValueWords = 6;  // words 2..7
constexpr std::size_t kWordsPerRecord = kRecordBytes / 2;

// Room for `capacity` rows in every column; stops at the first failure (the
// buffers already made are freed with their struct).
template <typename Columns>
Status allocate_columns(Columns& columns, std::size_t capacity) {
  Status status;
  columns.for_each_column([&](auto& column) {
    if (!status) return;
    auto buffer = std::remove_reference_t<decltype(column)>::allocate(capacity);
    if (buffer) {
      column = std::move(*buffer);
    } else {
      status = fail(buffer.error());
    }
  });
  return status;
}

template <typename Columns>
void set_row_count(Columns& columns, std::size_t rows) {
  columns.for_each_column([rows](auto& column) { column.set_size(rows); });
}

std::uint16_t word_at(std::span<const std::byte> bytes, std::size_t record, std::size_t word) {
  return load_le<std::uint16_t>(bytes, record * kRecordBytes + 2 * word);
}

// Staged value words of one group, one row per record (or pulse).
struct StagedWords {
  std::array<std::array<std::int16_t, kGroup>, kValueWords> words;

  void stage(std::span<const std::byte> bytes, std::size_t record, std::size_t row) {
    for (std::size_t v = 0; v < kValueWords; ++v) {
      words[v][row] = static_cast<std::int16_t>(word_at(bytes, record, 2 + v));
    }
  }
};

// Calls `visit` on the matching elements of two tuples of equal size: a
// pulse's fields and the columns they go to, or come from.
template <typename Left, typename Right, typename Visit>
void for_each_pair(Left&& left, Right&& right, Visit&& visit) {
  constexpr std::size_t kSize = std::tuple_size_v<std::remove_cvref_t<Left>>;
  static_assert(kSize == std::tuple_size_v<std::remove_cvref_t<Right>>);
  static_assert(kSize == kPulseFields.size());
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit(std::get<I>(left), std::get<I>(right)), ...);
  }(std::make_index_sequence<kSize>{});
}

// The float columns of a pulse, for `count` rows starting at `out` rows.
struct PulseFloats {
  float *dur_s, *ipd_s, *snr, *intensity, *bin0_intensity, *intensity_display, *binratio, *bg_mean,
      *bg_std, *bin0_bg_mean, *bin0_bg_std;
};

// float(value) with the one rounding of the unsigned conversion, built from
// two exact signed conversions of 16-bit halves so that it vectorises.
inline float to_float(std::uint32_t value) {
  const float high = static_cast<float>(static_cast<std::int32_t>(value >> 16)) * 65536.0f;
  return high + static_cast<float>(static_cast<std::int32_t>(value & 0xFFFF));
}

VEK_VECTOR_CLONES void compute_pulse_floats(const RecordDecoder& decoder, const StagedWords& staged,
                                            const std::uint32_t* dur_f, const std::uint32_t* ipd_f,
                                            float fps, std::size_t count, const PulseFloats& out) {
  // Values 2..7 are bin-0 and bin-1 intensity, background means and stds.
  decoder.decode_words(2, staged.words[0].data(), nullptr, count, out.bin0_intensity);
  decoder.decode_words(3, staged.words[1].data(), nullptr, count, out.intensity);
  decoder.decode_words(4, staged.words[2].data(), nullptr, count, out.bin0_bg_mean);
  decoder.decode_words(5, staged.words[3].data(), nullptr, count, out.bg_mean);
  decoder.decode_words(6, staged.words[4].data(), nullptr, count, out.bin0_bg_std);
  decoder.decode_words(7, staged.words[5].data(), nullptr, count, out.bg_std);
  float* __restrict dur_s = out.dur_s;
  float* __restrict ipd_s = out.ipd_s;
  float* __restrict snr = out.snr;
  float* __restrict binratio = out.binratio;
  float* __restrict intensity_display = out.intensity_display;
  const float* __restrict intensity = out.intensity;
  const float* __restrict bin0_intensity = out.bin0_intensity;
  const float* __restrict bg_mean = out.bg_mean;
  const float* __restrict bg_std = out.bg_std;
  for (std::size_t j = 0; j < count; ++j) dur_s[j] = to_float(dur_f[j]) / fps;
  for (std::size_t j = 0; j < count; ++j) ipd_s[j] = to_float(ipd_f[j]) / fps;
  for (std::size_t j = 0; j < count; ++j) snr[j] = intensity[j] / bg_std[j];
  for (std::size_t j = 0; j < count; ++j) binratio[j] = bin0_intensity[j] / intensity[j];
  for (std::size_t j = 0; j < count; ++j) intensity_display[j] = intensity[j] + bg_mean[j];
}

PulseFloats floats_at(PulseColumns& c, std::size_t row) {
  return {
      c.dur_s.data() + row,        c.ipd_s.data() + row,          c.snr.data() + row,
      c.intensity.data() + row,    c.bin0_intensity.data() + row, c.intensity_display.data() + row,
      c.binratio.data() + row,     c.bg_mean.data() + row,        c.bg_std.data() + row,
      c.bin0_bg_mean.data() + row, c.bin0_bg_std.data() + row};
}

// One group's pulses before selection, as columns.
struct StagedPulses {
  std::array<std::uint64_t, kGroup> index;
  std::array<std::uint32_t, kGroup> start_f, end_f, dur_f, ipd_f;
  std::array<float, kGroup> dur_s, ipd_s, snr, intensity, bin0_intensity, intensity_display,
      binratio, bg_mean, bg_std, bin0_bg_mean, bin0_bg_std;

  PulseFloats floats() {
    return {dur_s.data(),        ipd_s.data(),          snr.data(),
            intensity.data(),    bin0_intensity.data(), intensity_display.data(),
            binratio.data(),     bg_mean.data(),        bg_std.data(),
            bin0_bg_mean.data(), bin0_bg_std.data()};
  }

  // The columns in the order of kPulseFields.
  auto columns() const {
    return std::tie(index, start_f, end_f, dur_f, dur_s, ipd_f, ipd_s, snr, intensity,
                    bin0_intensity, intensity_display, binratio, bg_mean, bg_std, bin0_bg_mean,
                    bin0_bg_std);
  }

  PulseGroup group(std::size_t count) {
    return {count,      start_f.data(),   end_f.data(),    dur_f.data(), dur_s.data(),
            snr.data(), intensity.data(), binratio.data(), ipd_f.data(), ipd_s.data()};
  }

  // Appends the kept ones of the first `count` pulses to `c` from row `row`;
  // returns how many there were.
  std::size_t append_kept(const std::uint8_t* keep, std::size_t count, PulseColumns& c,
                          std::size_t row) const {
    static_assert(kGroup <= 65536, "rows of a group are held in 16 bits");
    std::array<std::uint16_t, kGroup> kept_rows;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < count; ++j) {  // without branches: keep is unpredictable
      kept_rows[kept] = static_cast<std::uint16_t>(j);
      kept += keep[j];
    }
    for_each_pair(c.columns(), columns(), [&](auto& column, const auto& staged) {
      auto* __restrict out = column.data() + row;
      for (std::size_t k = 0; k < kept; ++k) out[k] = staged[kept_rows[k]];
    });
    return kept;
  }
};

// Follows the frame counter across records, as PulseDeriver does, writing the
// integer fields of each pulse.
class FrameCounter {
 public:
  // Stages the pulses among `count` records from `first_record`; returns how
  // many there were.
  std::size_t stage(std::span<const std::byte> bytes, std::size_t first_record, std::size_t count,
                    std::uint64_t first_position, std::uint64_t* index, std::uint32_t* start_f,
                    std::uint32_t* end_f, std::uint32_t* dur_f, std::uint32_t* ipd_f,
                    StagedWords& staged) {
    std::size_t pulses = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t record = first_record + i;
      pos_ += word_at(bytes, record, 0);
      const std::uint16_t dur = word_at(bytes, record, 1);
      if (dur == 0) continue;  // every kind but "pulse" has no duration
      index[pulses] = first_position + record;
      start_f[pulses] = pos_;
      end_f[pulses] = pos_ + dur;
      dur_f[pulses] = dur;
      ipd_f[pulses] = has_prev_ ? pos_ - prev_end_ : 0;
      staged.stage(bytes, record, pulses);
      pos_ += dur;
      prev_end_ = pos_;
      has_prev_ = true;
      ++pulses;
    }
    return pulses;
  }

 private:
  std::uint32_t pos_ = 0;
  std::uint32_t prev_end_ = 0;
  bool has_prev_ = false;
};

// Staging space from column memory; it is written before it is read, so it
// needs no clearing.
template <typename Stage>
Result<ColumnBuffer<Stage>> scratch() {
  static_assert(std::is_trivially_copyable_v<Stage>);
  return ColumnBuffer<Stage>::allocate(1);
}

// One group's stored records, one array per word.
struct GroupWords {
  std::array<std::array<std::uint16_t, kGroup>, kWordsPerRecord> words;

  VEK_VECTOR_CLONES void load(std::span<const std::byte> bytes, std::size_t first_record,
                              std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < kWordsPerRecord; ++k) {
        words[k][i] = word_at(bytes, first_record + i, k);
      }
    }
  }

  const std::int16_t* value_words(std::size_t word) const {
    return reinterpret_cast<const std::int16_t*>(words[word].data());
  }
};

// A 32-bit value of two words as a double where `present`, else NaN. Built
// from exact conversions of the 16-bit halves and an integer select so that
// it vectorises.
inline double frames_or_nan(std::uint16_t low, std::uint16_t high, bool present) {
  const double value = static_cast<double>(static_cast<std::int32_t>(high)) * 65536.0 +
                       static_cast<double>(static_cast<std::int32_t>(low));
  const std::uint64_t keep = 0 - static_cast<std::uint64_t>(present);
  const std::uint64_t nan = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(value) & keep) | (nan & ~keep));
}

// The columns of one group of records, each pass a plain loop over arrays so
// that the compiler vectorises all but the running total.
VEK_VECTOR_CLONES void decode_record_group(const RecordDecoder& decoder, const GroupWords& g,
                                           std::size_t count, std::uint32_t& total,
                                           RecordColumns& c, std::size_t row0,
                                           std::array<std::uint8_t, kGroup>& masks) {
  const auto& w = g.words;
  std::uint16_t* __restrict ipd_f = c.ipd_f.data() + row0;
  std::uint16_t* __restrict dur_f = c.dur_f.data() + row0;
  std::uint32_t* __restrict start_f = c.start_f.data() + row0;
  auto* __restrict type = reinterpret_cast<std::uint8_t*>(c.record_type.data() + row0);
  double* __restrict long_pulse = c.long_pulse_duration_f.data() + row0;
  double* __restrict event = c.event_f.data() + row0;
  std::uint8_t* __restrict mask = masks.data();
  std::copy_n(w[0].data(), count, ipd_f);
  std::copy_n(w[1].data(), count, dur_f);
  std::uint32_t running = total;  // a local, which stores to the columns cannot alias
  for (std::size_t i = 0; i < count; ++i) {
    running += w[0][i];
    start_f[i] = running;
  }
  total = running;
  for (std::size_t i = 0; i < count; ++i) {
    type[i] = static_cast<std::uint8_t>(
        record_decoder_detail::classify_words(w[0][i], w[1][i], w[2][i], w[3][i], w[6][i]));
  }
  constexpr auto kLongUpdate = static_cast<std::uint8_t>(RecordType::kLongPulseUpdate);
  constexpr auto kLongDropped = static_cast<std::uint8_t>(RecordType::kLongPulseDropped);
  constexpr auto kStepUp = static_cast<std::uint8_t>(RecordType::kStepUp);
  constexpr auto kStepDown = static_cast<std::uint8_t>(RecordType::kStepDown);
  for (std::size_t i = 0; i < count; ++i) {
    mask[i] = RecordDecoder::decoded_words_of_code(type[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const bool long_kind = (type[i] == kLongUpdate) | (type[i] == kLongDropped);
    long_pulse[i] = frames_or_nan(w[4][i], w[5][i], long_kind);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const bool step_kind = (type[i] == kStepUp) | (type[i] == kStepDown);
    event[i] = frames_or_nan(w[4][i], w[5][i], step_kind);
  }
  float* const values[kValueWords] = {c.bin0_intensity.data(), c.bin1_intensity.data(),
                                      c.bin0_bg_mean.data(),   c.bin1_bg_mean.data(),
                                      c.bin0_bg_std.data(),    c.bin1_bg_std.data()};
  for (std::size_t v = 0; v < kValueWords; ++v) {
    decoder.decode_words(2 + v, g.value_words(2 + v), mask, count, values[v] + row0);
  }
}

template <typename ForEachChunk>
Status decode_records_from(const PulseFileReader& reader, std::size_t record_count,
                           ForEachChunk&& for_each_chunk, RecordColumns& c) {
  static_assert(sizeof(RecordType) == 1);
  const RecordDecoder decoder(reader.encoding_records());
  VEK_TRY_ASSIGN(auto staged_memory, scratch<GroupWords>());
  GroupWords* staged = staged_memory.data();
  std::array<std::uint8_t, kGroup> masks;
  std::uint32_t total = 0;
  VEK_TRY(for_each_chunk([&](std::span<const std::byte> bytes, std::uint64_t first) {
    const std::size_t records = bytes.size() / kRecordBytes;
    for (std::size_t group = 0; group < records; group += kGroup) {
      const std::size_t count = std::min(kGroup, records - group);
      staged->load(bytes, group, count);
      decode_record_group(decoder, *staged, count, total, c, first + group, masks);
    }
    return true;
  }));
  set_row_count(c, record_count);
  return {};
}

template <typename ForEachChunk>
Result<std::size_t> decode_pulses_from(const PulseFileReader& reader, ForEachChunk&& for_each_chunk,
                                       const std::optional<PulseFilterSettings>& settings,
                                       PulseColumns& c) {
  const RecordDecoder decoder(reader.encoding_records());
  const float fps = reader.fps();
  FrameCounter frames;
  VEK_TRY_ASSIGN(auto staged_memory, scratch<StagedWords>());
  StagedWords* staged = staged_memory.data();
  // Without settings every pulse is kept, so stages write straight into the
  // table; with settings they go through a staging area and then selection.
  std::optional<PulseSelector> selector;
  ColumnBuffer<StagedPulses> pulses_memory;
  if (settings) {
    selector.emplace(*settings, fps);
    VEK_TRY_ASSIGN(pulses_memory, scratch<StagedPulses>());
  }
  StagedPulses* pulses = pulses_memory.data();
  std::array<std::uint8_t, kGroup> keep;
  bool unsorted = false;
  std::size_t kept = 0;
  VEK_TRY(for_each_chunk([&](std::span<const std::byte> bytes, std::uint64_t first) {
    const std::size_t records = bytes.size() / kRecordBytes;
    for (std::size_t group = 0; group < records; group += kGroup) {
      const std::size_t count = std::min(kGroup, records - group);
      if (!selector) {
        const std::size_t found = frames.stage(
            bytes, group, count, first, c.index.data() + kept, c.start_f.data() + kept,
            c.end_f.data() + kept, c.dur_f.data() + kept, c.ipd_f.data() + kept, *staged);
        compute_pulse_floats(decoder, *staged, c.dur_f.data() + kept, c.ipd_f.data() + kept, fps,
                             found, floats_at(c, kept));
        kept += found;
        continue;
      }
      StagedPulses& p = *pulses;
      const std::size_t found =
          frames.stage(bytes, group, count, first, p.index.data(), p.start_f.data(), p.end_f.data(),
                       p.dur_f.data(), p.ipd_f.data(), *staged);
      compute_pulse_floats(decoder, *staged, p.dur_f.data(), p.ipd_f.data(), fps, found,
                           p.floats());
      if (!selector->judge(p.group(found), keep.data())) {
        unsorted = true;
        return false;
      }
      kept += p.append_kept(keep.data(), found, c, kept);
    }
    return true;
  }));
  if (unsorted) return fail(kPulsesNotSorted);
  set_row_count(c, kept);
  return kept;
}

// The block's records read piece by piece from the file.
auto file_chunks(const PulseFileReader& reader, const ApertureDetails& details) {
  return
      [&reader, &details](auto&& visit) { return for_each_record_chunk(reader, details, visit); };
}

// The block's records already in memory, as one piece.
auto memory_chunks(std::span<const std::byte> records) {
  return [records](auto&& visit) -> Status {
    visit(records, 0);
    return {};
  };
}

}  // namespace

Status decode_record_columns(const PulseFileReader& reader, const ApertureDetails& details,
                             RecordColumns& columns) {
  return decode_records_from(reader, details.record_count, file_chunks(reader, details), columns);
}

Status decode_record_columns(const PulseFileReader& reader, std::span<const std::byte> records,
                             RecordColumns& columns) {
  return decode_records_from(reader, records.size() / kRecordBytes, memory_chunks(records),
                             columns);
}

Result<std::size_t> decode_pulse_columns(const PulseFileReader& reader,
                                         const ApertureDetails& details,
                                         const std::optional<PulseFilterSettings>& settings,
                                         PulseColumns& columns) {
  return decode_pulses_from(reader, file_chunks(reader, details), settings, columns);
}

Result<std::size_t> decode_pulse_columns(const PulseFileReader& reader,
                                         std::span<const std::byte> records,
                                         const std::optional<PulseFilterSettings>& settings,
                                         PulseColumns& columns) {
  return decode_pulses_from(reader, memory_chunks(records), settings, columns);
}

Result<ApertureRecordColumns> read_aperture_record_columns(const PulseFileReader& reader,
                                                           std::uint64_t aperture) {
  VEK_TRY_ASSIGN(const ApertureDetails details, read_block_header(reader, aperture));
  ApertureRecordColumns result{{}, details};
  VEK_TRY(allocate_columns(result.columns, details.record_count));
  VEK_TRY(decode_record_columns(reader, details, result.columns));
  return result;
}

Result<AperturePulseColumns> read_aperture_pulse_columns(
    const PulseFileReader& reader, std::uint64_t aperture,
    const std::optional<PulseFilterSettings>& settings) {
  VEK_TRY_ASSIGN(const ApertureDetails details, read_block_header(reader, aperture));
  AperturePulseColumns result{{}, details};
  // Every record could be a kept pulse; the columns live only until pandas has
  // copied them, so the unused tail is not worth a reallocation.
  VEK_TRY(allocate_columns(result.columns, details.record_count));
  VEK_TRY(decode_pulse_columns(reader, details, settings, result.columns));
  return result;
}

}  // namespace vek
