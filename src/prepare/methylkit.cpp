// methylKit's text files: a header "chrBase chr base strand coverage freqC
// freqT", then one CpG per line, 1-based, strand F or R, coverage in reads and
// the percentages of C and T with (usually) two decimals. The methylated
// count is coverage x freqC / 100 rounded half away from zero, worked out in
// integers from the decimal text so that no rounding of a binary fraction
// can tip a half either way.
#include "prepare/call_line.h"
#include "text/fields.h"
#include "text/strict_number.h"

namespace cpg::prepare {

namespace {

// "25", "25.", "25.00", ".5": the percentage as num / 10^decimals, from 0 to
// 100, with at most 6 decimals.
bool read_percent(std::string_view t, std::uint64_t& num, int& decimals) {
  std::size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  if ((whole.empty() && frac.empty()) || frac.size() > 6 || whole.size() > 3) return false;
  std::uint64_t w = 0, f = 0;
  if (!whole.empty() && !strict_uint(whole, 100, w)) return false;
  if (!frac.empty() && !strict_uint(frac, 999999, f)) return false;
  decimals = static_cast<int>(frac.size());
  std::uint64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  num = w * scale + f;
  return num <= 100 * scale;
}

}  // namespace

bool is_methylkit_header(std::string_view line) {
  std::string_view f[8];
  return split_blank_runs(line, f, 7) == 7 && f[0] == "chrBase" && f[1] == "chr" && f[2] == "base" &&
         f[3] == "strand" && f[4] == "coverage" && f[5] == "freqC" && f[6] == "freqT";
}

line_kind parse_methylkit(std::string_view line, call_record& r, const char*& why) {
  r = call_record{};
  if (is_methylkit_header(line)) return line_kind::skipped;
  std::string_view f[8];
  if (split_blank_runs(line, f, 7) != 7) {
    why = "expected 7 columns: chrBase, chr, base, strand, coverage, freqC, freqT";
    return line_kind::malformed;
  }
  r.chrom = f[1];
  if (!read_coord(f[2], false, r.coord)) {
    why = "the base is not a position (1 or more)";
    return line_kind::malformed;
  }
  if (f[3] == "F" || f[3] == "+") r.strand = '+';
  else if (f[3] == "R" || f[3] == "-") r.strand = '-';
  else {
    why = "the strand is not F or R";
    return line_kind::malformed;
  }
  std::uint64_t coverage, num;
  int decimals;
  if (!strict_uint(f[4], max_count, coverage)) {
    why = "the coverage is not a whole number of 0 or more";
    return line_kind::malformed;
  }
  if (!read_percent(f[5], num, decimals)) {
    why = "freqC is not a percentage from 0 to 100";
    return line_kind::malformed;
  }
  // coverage x num / (100 x 10^decimals), halves up (all terms are >= 0);
  // with at most 6 decimals, 2 x coverage x num stays below 2^32 x 10^8 < 2^64.
  std::uint64_t den = 100;
  for (int k = 0; k < decimals; ++k) den *= 10;
  const std::uint64_t meth = (coverage * num * 2 + den) / (2 * den);
  r.counted = true;
  r.meth = static_cast<std::uint32_t>(meth);
  r.total = coverage;
  return line_kind::site;
}

}  // namespace cpg::prepare
