// The text of meth / total for the small count totals that make up nearly
// every site of a sequencing study, made once with std::to_chars: writing a
// value is then a copy of at most 24 bytes instead of a shortest-form search.
// The text is exactly what to_chars gives for the same double.
#pragma once
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cpg::prepare {

inline constexpr std::uint32_t fraction_max_total = 255;
inline constexpr std::uint32_t no_fraction_text = 0xffffffffu;

struct fraction_entry {
  char text[23];
  std::uint8_t len;
};

// Entries for every total from 1 to fraction_max_total and meth from 0 to total.
std::vector<fraction_entry> make_fraction_texts();

// The entry of meth / total, or no_fraction_text when the table has none.
inline std::uint32_t fraction_index(std::uint64_t meth, std::uint64_t total) {
  if (total == 0 || total > fraction_max_total) return no_fraction_text;
  return static_cast<std::uint32_t>(total * (total + 1) / 2 - 1 + meth);
}

// The shortest text that reads back to v, exactly as std::to_chars writes
// it. Most values of a beta matrix are decimals of at most six places from
// 0.01 to 1: such a value is the double nearest k / 10^6, its shortest text
// is those digits without trailing zeros (no other decimal of 15 digits or
// fewer reads back to it), and the fixed form is shorter than the
// scientific one; that text is written from k's digits directly.
inline char* write_shortest(char* p, double v) {
  if (v >= 0.01 && v < 1.0) {
    const auto k = static_cast<std::uint32_t>(v * 1e6 + 0.5);
    if (static_cast<double>(k) / 1e6 == v) {
      char d[8] = {'0', '.'};
      std::uint32_t x = k;
      for (int i = 7; i >= 2; --i, x /= 10) d[i] = static_cast<char>('0' + x % 10);
      int len = 8;
      while (d[len - 1] == '0') --len;
      std::memcpy(p, d, 8);
      return p + len;
    }
  }
  return std::to_chars(p, p + 24, v).ptr;
}

}  // namespace cpg::prepare
