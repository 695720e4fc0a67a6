// bedGraph: an optional track line, then chrom, start (0-based), end,
// percent; MethylDackel adds count_methylated and count_unmethylated, and
// then the value comes from the counts rather than the rounded percent.
#include "prepare/call_line.h"
#include "text/fields.h"
#include "text/strict_number.h"

namespace cpg::prepare {

line_kind parse_bedgraph(std::string_view line, call_record& r, const char*& why) {
  if (line.substr(0, 5) == "track") return line_kind::skipped;
  std::string_view f[6];
  std::size_t n = split_fields(line, '\t', f, 6);
  if (n != 4 && n != 6) {
    why = "expected 4 or 6 tab-separated columns";
    return line_kind::malformed;
  }
  r = call_record{};
  r.chrom = f[0];
  if (!read_coord(f[1], true, r.coord)) {
    why = "the start is not a position (0 or more)";
    return line_kind::malformed;
  }
  if (n == 6) {
    if (!read_meth_unmeth(f[4], f[5], r)) {
      why = "a count is not a whole number of 0 or more";
      return line_kind::malformed;
    }
    return line_kind::site;
  }
  double percent;
  if (!strict_double(f[3], percent) || percent < 0.0 || percent > 100.0) {
    why = "the percentage is not a number from 0 to 100";
    return line_kind::malformed;
  }
  if (percent == 0.0) percent = 0.0;  // "-0" is 0, not a value written as -0
  r.value = percent / 100.0;
  return line_kind::site;
}

}  // namespace cpg::prepare
