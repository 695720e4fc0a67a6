// Bismark's cytosine report: chrom, position (1-based), strand,
// count_methylated, count_unmethylated, context, trinucleotide context.
// Only CG-context rows are sites here: a report of every context (--CX)
// also lists CHG and CHH cytosines, which are passed over.
#include "prepare/call_line.h"
#include "text/fields.h"

namespace cpg::prepare {

line_kind parse_cpg_report(std::string_view line, call_record& r, const char*& why) {
  std::string_view f[7];
  if (split_fields(line, '\t', f, 7) != 7) {
    why = "expected 7 tab-separated columns";
    return line_kind::malformed;
  }
  r = call_record{};
  r.chrom = f[0];
  if (!read_coord(f[1], false, r.coord)) {
    why = "the position is not a position (1 or more)";
    return line_kind::malformed;
  }
  if (f[2] != "+" && f[2] != "-") {
    why = "the strand is not + or -";
    return line_kind::malformed;
  }
  r.strand = f[2][0];
  if (!read_meth_unmeth(f[3], f[4], r)) {
    why = "a count is not a whole number of 0 or more";
    return line_kind::malformed;
  }
  if (f[5] != "CG") return line_kind::skipped;
  return line_kind::site;
}

}  // namespace cpg::prepare
