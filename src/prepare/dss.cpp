// DSS's input: a header "chr pos N X", then chrom, position (1-based), reads
// and methylated reads, separated by tabs or blanks. The value is X / N.
#include "prepare/call_line.h"
#include "text/fields.h"

namespace cpg::prepare {

bool is_dss_header(std::string_view line) {
  std::string_view f[5];
  return split_blank_runs(line, f, 4) == 4 && f[0] == "chr" && f[1] == "pos" && f[2] == "N" && f[3] == "X";
}

line_kind parse_dss(std::string_view line, call_record& r, const char*& why) {
  r = call_record{};
  if (is_dss_header(line)) return line_kind::skipped;
  std::string_view f[5];
  if (split_blank_runs(line, f, 4) != 4) {
    why = "expected 4 columns: chr, pos, N, X";
    return line_kind::malformed;
  }
  r.chrom = f[0];
  if (!read_coord(f[1], false, r.coord)) {
    why = "the position is not a position (1 or more)";
    return line_kind::malformed;
  }
  if (!read_meth_of_total(f[3], f[2], "X (methylated reads) is larger than N (reads)", r, why))
    return line_kind::malformed;
  return line_kind::site;
}

}  // namespace cpg::prepare
