// Bismark's coverage file: chrom, start, end, percent, count_methylated,
// count_unmethylated, tab-separated, 1-based (start = end). The percent is
// rounded; the value comes from the counts.
#include <cstdint>
#include <cstring>

#include "prepare/call_line.h"
#include "text/fields.h"

namespace cpg::prepare {

namespace {

// Digits up to the next tab (or, for the last field, the line feed or the
// end): false unless at least one digit and nothing else, at most 10.
inline bool digits_to(const char*& p, const char* end, bool last, std::uint64_t& v) {
  const char* start = p;
  v = 0;
  while (p != end && static_cast<unsigned>(*p - '0') < 10) v = v * 10 + static_cast<unsigned>(*p++ - '0');
  if (p == start || p - start > 10) return false;
  if (p == end) return last;
  return *p++ == (last ? '\n' : '\t');
}

// Eight bytes at a time where the line has them: the percent field is often
// 15 or more characters long.
inline bool skip_field(const char*& p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, tabs = ones * '\t';
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= tabs;  // a tab is now a zero byte
    std::uint64_t zero = (w - ones) & ~w & highs;
    if (zero != 0) {
      p += __builtin_ctzll(zero) / 8 + 1;
      return true;
    }
    p += 8;
  }
  while (p != end && *p != '\t') ++p;
  return p != end && *p++ == '\t';
}

}  // namespace

// One pass over a well-formed line, the common case; any doubt goes to the
// general parser below, which also says what is wrong.
bool read_bismark_cov_fast(const char*& line, const char* end, call_record& r) {
  const char* p = line;
  const char* chrom = p;
  if (!skip_field(p, end)) return false;
  std::size_t chrom_len = static_cast<std::size_t>(p - 1 - chrom);
  std::uint64_t coord, meth, unmeth;
  if (!digits_to(p, end, false, coord) || !skip_field(p, end) || !skip_field(p, end) ||
      !digits_to(p, end, false, meth) || !digits_to(p, end, true, unmeth))
    return false;
  if (coord == 0 || coord > max_position || meth > max_count || unmeth > max_count) return false;
  r = call_record{};
  r.chrom = std::string_view(chrom, chrom_len);
  r.coord = static_cast<std::uint32_t>(coord);
  r.counted = true;
  r.meth = static_cast<std::uint32_t>(meth);
  r.total = meth + unmeth;
  line = p;
  return true;
}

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

}  // namespace cpg::prepare
