// Bismark's coverage file: chrom, start, end, percent, count_methylated,
// count_unmethylated, tab-separated, 1-based (start = end). The percent is
// rounded; the value comes from the counts.
#include "prepare/call_line.h"
#include "text/fields.h"

namespace cpg {

line_kind parse_bismark_cov(std::string_view line, call_record& r, const char*& why) {
  std::string_view f[6];
  if (split_fields(line, '\t', f, 6) != 6) {
    why = "expected 6 tab-separated columns";
    return line_kind::malformed;
  }
  r = call_record{};
  r.chrom = f[0];
  if (!read_coord(f[1], false, r.coord)) {
    why = "the start is not a position (1 or more)";
    return line_kind::malformed;
  }
  if (!read_meth_unmeth(f[4], f[5], r)) {
    why = "a count is not a whole number of 0 or more";
    return line_kind::malformed;
  }
  return line_kind::site;
}

}  // namespace cpg
