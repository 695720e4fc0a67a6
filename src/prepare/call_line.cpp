/*
 * Shared field readers for the per-format parsers, the choice of format from a file's first line,
 * and the names of the formats. The readers fill a call_record and answer false on a bad field;
 * only read_meth_of_total sets why itself. detect_format tries the header-led formats before
 * counting tab-separated columns, and format_from_name looks names up through format_name, so each
 * name is written once.
 */
#include "prepare/call_line.h"

#include "text/fields.h"
#include "text/strict_number.h"

namespace cpg::prepare {

bool read_coord(std::string_view field, bool zero_based, std::uint32_t& coord) {
  std::uint64_t v;
  if (!strict_uint(field, max_position, v)) return false;
  // The limit holds before the shift to 1-based, so a 0-based 2147483647 becomes 2147483648 and is
  // refused below; a 1-based 0 stays 0 and is refused too.
  if (zero_based) ++v;
  if (v == 0 || v > max_position) return false;
  coord = static_cast<std::uint32_t>(v);
  return true;
}

bool read_meth_unmeth(std::string_view m, std::string_view u, call_record& r) {
  std::uint64_t meth, unmeth;
  if (!strict_uint(m, max_count, meth) || !strict_uint(u, max_count, unmeth)) return false;
  r.counted = true;
  r.meth = static_cast<std::uint32_t>(meth);
  // Each count is at most 2^31 - 1, so the sum stays below 2^32.
  r.total = meth + unmeth;
  return true;
}

bool read_meth_of_total(std::string_view m, std::string_view total, const char* too_many, call_record& r,
                        const char*& why) {
  std::uint64_t meth, all;
  if (!strict_uint(total, max_count, all) || !strict_uint(m, max_count, meth)) {
    why = "a count is not a whole number of 0 or more";
    return false;
  }
  // Example: a DSS line with N 5 and X 6 stops here with the format's own message.
  if (meth > all) {
    why = too_many;
    return false;
  }
  r.counted = true;
  r.meth = static_cast<std::uint32_t>(meth);
  r.total = all;
  return true;
}

bool detect_format(std::string_view line, input_format& f) {
  // Before the column counts: DSS's header has the four columns of a bedGraph.
  if (is_dss_header(line)) {
    f = input_format::dss;
    return true;
  }
  if (is_methylkit_header(line)) {
    f = input_format::methylkit;
    return true;
  }
  if (line.substr(0, 5) == "track") {
    f = input_format::bedgraph;
    return true;
  }
  std::string_view fields[10];
  // With a limit of 9, a line of more than nine columns counts as 10, the rest left in the tenth
  // entry; only bedMethyl is that wide.
  std::size_t n = split_fields(line, '\t', fields, 9);
  if (n > 9) {
    f = input_format::bedmethyl;
    return true;
  }
  if (n == 7 && (fields[2] == "+" || fields[2] == "-")) {
    f = input_format::cpg_report;
    return true;
  }
  if (n == 4) {
    f = input_format::bedgraph;
    return true;
  }
  if (n == 6) {
    // Bismark's coverage file gives a site as start = end (1-based);
    // a bedGraph as the interval [start, start + 1).
    f = fields[1] == fields[2] ? input_format::bismark_cov : input_format::bedgraph;
    return true;
  }
  return false;
}

const char* format_name(input_format f) {
  switch (f) {
    case input_format::bismark_cov: return "bismark-cov";
    case input_format::bedgraph: return "bedgraph";
    case input_format::bedmethyl: return "bedmethyl";
    case input_format::cpg_report: return "cpg-report";
    case input_format::dss: return "dss";
    case input_format::methylkit: return "methylkit";
  }
  return "?";
}

bool format_from_name(std::string_view name, input_format& f) {
  for (input_format g : {input_format::bismark_cov, input_format::bedgraph, input_format::bedmethyl,
                         input_format::cpg_report, input_format::dss, input_format::methylkit})
    if (name == format_name(g)) {
      f = g;
      return true;
    }
  return false;
}

}  // namespace cpg::prepare
