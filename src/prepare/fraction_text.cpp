/*
 * Fills the table read by fraction_index with the to_chars text of each meth / total as a double.
 */
#include "prepare/fraction_text.h"

#include <charconv>

namespace cpg::prepare {

std::vector<fraction_entry> make_fraction_texts() {
  // 32895 entries: row t starts at t(t+1)/2 - 1.
  std::vector<fraction_entry> table(fraction_index(fraction_max_total, fraction_max_total) + 1);
  for (std::uint32_t t = 1; t <= fraction_max_total; ++t)
    for (std::uint32_t m = 0; m <= t; ++m) {
      fraction_entry& e = table[fraction_index(m, t)];
      auto r = std::to_chars(e.text, e.text + sizeof e.text, static_cast<double>(m) / static_cast<double>(t));
      e.len = static_cast<std::uint8_t>(r.ptr - e.text);
    }
  return table;
}

}  // namespace cpg::prepare
