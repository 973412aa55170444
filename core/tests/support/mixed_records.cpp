/*
 * Builds count eight-word records from the caller's generator, so a fixed seed repeats the same
 * list. Half keep random words with w0 limited to 1..50 and w1 to 1..20; the rest split evenly
 * among four forced shapes that zero w1 or replace one word with a special value.
 */
#include "support/mixed_records.h"

#include <cstdint>

namespace vek::testing {

std::vector<RawRecord> mixed_records(std::size_t count, std::mt19937& random) {
  auto word = [&] { return static_cast<std::uint16_t>(random()); };
  const std::uint16_t specials[] = {0x7FFF, 0x8000, 0x8001, 0, 1, 0xFFFF};
  std::vector<RawRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    RawRecord r = {word(), word(), word(), word(), word(), word(), word(), word()};
    switch (random() % 8) {
      case 0:
        r[1] = 0;
        // -2 minus 0..4 gives -2..-6, stored as its 16-bit two's complement.
        r[6] = static_cast<std::uint16_t>(-2 - static_cast<int>(random() % 5));
        break;
      case 1:
        r[1] = 0;
        r[2] = r[3] = 0;
        break;
      case 2:
        r[0] = 0xFFFF;
        r[1] = 0;
        break;
      case 3:
        // The right side of = is evaluated first, so the special word is drawn before its
        // position, keeping the order of draws fixed.
        r[2 + random() % 6] = specials[random() % 6];
        break;
      default:
        r[0] = static_cast<std::uint16_t>(r[0] % 50 + 1);
        r[1] = static_cast<std::uint16_t>(r[1] % 20 + 1);
    }
    records.push_back(r);
  }
  return records;
}

}  // namespace vek::testing
