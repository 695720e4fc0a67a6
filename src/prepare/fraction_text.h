// The text of meth / total for the small count totals that make up nearly
// every site of a sequencing study, made once with std::to_chars: writing a
// value is then a copy of at most 24 bytes instead of a shortest-form search.
// The text is exactly what to_chars gives for the same double.
#pragma once
#include <cstdint>
#include <vector>

namespace cpg {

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

}  // namespace cpg
