// bedMethyl as modkit writes it: nine tab-separated columns (chrom, start
// (0-based), end, modification code, score, strand, thick start, thick end,
// colour), then nine more separated by spaces or tabs, of which Nvalid_cov
// (column 10) and Nmod (column 12) give the value Nmod / Nvalid_cov. Rows of
// other modifications than 5mC (code m) are passed over.
#include "prepare/call_line.h"
#include "text/fields.h"

namespace cpg::prepare {

line_kind parse_bedmethyl(std::string_view line, call_record& r, const char*& why) {
  std::string_view f[18];
  std::size_t head = split_fields(line, '\t', f, 9);
  std::size_t tail = 0;
  if (head == 10) {
    // The tenth entry is the remainder after the ninth tab.
    std::size_t cut = 0;
    for (int k = 0; k < 9; ++k) cut = line.find('\t', cut) + 1;
    tail = split_blank_runs(line.substr(cut), f + 9, 9);
  }
  if (head != 10 || tail != 9) {
    why = "expected 18 columns (9 tab-separated, then 9 more)";
    return line_kind::malformed;
  }
  r = call_record{};
  r.chrom = f[0];
  if (f[3] != "m") return line_kind::skipped;
  if (!read_coord(f[1], true, r.coord)) {
    why = "the start is not a position (0 or more)";
    return line_kind::malformed;
  }
  if (f[5] != "+" && f[5] != "-" && f[5] != ".") {
    why = "the strand is not +, - or .";
    return line_kind::malformed;
  }
  r.strand = f[5] == "." ? 0 : f[5][0];
  if (!read_meth_of_total(f[11], f[9], "Nmod is larger than Nvalid_cov", r, why)) return line_kind::malformed;
  return line_kind::site;
}

}  // namespace cpg::prepare
