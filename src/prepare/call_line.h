// One line of a methylation caller's output, read into a site record. Each
// input format has its own small parser (one file per format); they share
// this record and the way they answer.
#pragma once
#include <cstdint>
#include <string_view>

namespace cpg::prepare {

enum class input_format { bismark_cov, bedgraph, bedmethyl, cpg_report, dss, methylkit };

// A site as one line reports it. Coordinates are 1-based whatever the
// format. `counted` lines carry counts (the value is meth / total); the
// others only a value (percent / 100), and every such site is covered.
struct call_record {
  std::string_view chrom;
  std::uint32_t coord = 0;
  char strand = 0;  // '+' or '-' where the format has a strand, else 0
  bool counted = false;
  std::uint32_t meth = 0;
  std::uint64_t total = 0;
  double value = 0.0;
};

enum class line_kind {
  site,       // r holds the line's site
  skipped,    // a well-formed line that names no site for us (a track line, another modification)
  malformed,  // why says what is wrong
};

// Largest position written (2^31 - 1): the block caller reads positions as
// signed 32-bit integers.
inline constexpr std::uint64_t max_position = 2147483647;
// Largest count of one line; two strands added still fit in 32 bits.
inline constexpr std::uint64_t max_count = 2147483647;

line_kind parse_bismark_cov(std::string_view line, call_record& r, const char*& why);
// The common well-formed Bismark coverage line at p, found and read in one
// pass: true with p past its line feed (or at end), false (p unchanged)
// for any other line, which then goes to parse_bismark_cov.
bool read_bismark_cov_fast(const char*& p, const char* end, call_record& r);
line_kind parse_bedgraph(std::string_view line, call_record& r, const char*& why);
line_kind parse_bedmethyl(std::string_view line, call_record& r, const char*& why);
line_kind parse_cpg_report(std::string_view line, call_record& r, const char*& why);
// DSS and methylKit files start with a header line, which their parsers pass
// over and which tells them from the other formats.
line_kind parse_dss(std::string_view line, call_record& r, const char*& why);
line_kind parse_methylkit(std::string_view line, call_record& r, const char*& why);
bool is_dss_header(std::string_view line);
bool is_methylkit_header(std::string_view line);

inline line_kind parse_call_line(input_format f, std::string_view line, call_record& r, const char*& why) {
  switch (f) {
    case input_format::bismark_cov: return parse_bismark_cov(line, r, why);
    case input_format::bedgraph: return parse_bedgraph(line, r, why);
    case input_format::bedmethyl: return parse_bedmethyl(line, r, why);
    case input_format::cpg_report: return parse_cpg_report(line, r, why);
    case input_format::dss: return parse_dss(line, r, why);
    case input_format::methylkit: return parse_methylkit(line, r, why);
  }
  return line_kind::malformed;
}

// The format a file's first data line is written in; false when it fits none.
bool detect_format(std::string_view first_line, input_format& f);
// "bismark-cov", "bedgraph", "bedmethyl", "cpg-report", "dss", "methylkit".
const char* format_name(input_format f);
bool format_from_name(std::string_view name, input_format& f);
// The format carries a strand per site (and so can merge the two strands of a CpG).
inline bool format_has_strand(input_format f) {
  return f == input_format::bedmethyl || f == input_format::cpg_report || f == input_format::methylkit;
}

// Shared by the parsers: a coordinate field, 0-based or 1-based, into a
// 1-based coordinate.
bool read_coord(std::string_view field, bool zero_based, std::uint32_t& coord);
// Methylated and unmethylated counts into meth and total.
bool read_meth_unmeth(std::string_view m, std::string_view u, call_record& r);
// Methylated reads among all reads into meth and total; false with why set
// when a field is no count or when meth exceeds total (`too_many` says so
// in the format's words).
bool read_meth_of_total(std::string_view m, std::string_view total, const char* too_many, call_record& r,
                        const char*& why);

}  // namespace cpg::prepare
