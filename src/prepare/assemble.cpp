/*
 * Builds one chromosome's per-sample columns. covered_from_records turns a sample's spilled
 * records into ascending covered sites; add_to_union folds those into a running union of coverage
 * counts and value sums. make_shared_columns renders each union coordinate once and computes the
 * means, and write_sample_values writes one CSV line per union site from them. write_sample_values
 * needs every site of s to be in u, which holds once s has been added to the union.
 */
#include "prepare/assemble.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace cpg::prepare {

bool covered_from_records(std::vector<spill_record>& records, bool ascending, std::uint64_t min_coverage,
                          covered_sites& out, std::uint32_t& bad_coord) {
  // stable_sort keeps records at one coordinate in their arrival order; the first record's kind
  // decides how the group is read.
  if (!ascending)
    std::stable_sort(records.begin(), records.end(),
                     [](const spill_record& a, const spill_record& b) { return a.coord < b.coord; });
  const std::size_t n = records.size();
  // Every site written, the next one over it when not covered: no branch
  // on coverage, which goes either way at random.
  out.coord.resize(n);
  out.value.resize(n);
  out.text.resize(n);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n;) {
    const spill_record& first = records[i];
    std::size_t j = i + 1;
    while (j < n && records[j].coord == first.coord) ++j;
    out.coord[kept] = first.coord;
    if (first.meth == value_only) {
      if (j - i > 1) {
        bad_coord = first.coord;
        return false;
      }
      // For a value-only record the 64-bit field holds the double's bit pattern, so memcpy reads
      // the value back without any conversion.
      std::memcpy(&out.value[kept], &first.total_or_value, sizeof(double));
      out.text[kept] = no_fraction_text;
      ++kept;
    } else {
      // The counts of every record at the coordinate are summed: strands 3/5 and 2/4 give 5/9,
      // about 0.556. With min_coverage 10 the site is still written, but kept does not move, so
      // the next site overwrites it.
      std::uint64_t meth = first.meth, total = first.total_or_value;
      for (std::size_t k = i + 1; k < j; ++k) {
        // A value-only record after a count record at the same coordinate also fails, because the
        // two kinds cannot be added.
        if (records[k].meth == value_only) {
          bad_coord = first.coord;
          return false;
        }
        meth += records[k].meth;
        total += records[k].total_or_value;
      }
      // Even with min_coverage 0, total > 0 leaves out sites that have no reads.
      const bool covered = total > 0 && total >= min_coverage;
      out.value[kept] = covered ? static_cast<double>(meth) / static_cast<double>(total) : 0.0;
      out.text[kept] = fraction_index(meth, total);
      kept += covered;
    }
    i = j;
  }
  // Trimming to kept drops the slot that a final uncovered site left written.
  out.coord.resize(kept);
  out.value.resize(kept);
  out.text.resize(kept);
  return true;
}

void add_to_union(site_union& u, const covered_sites& s) {
  const std::size_t n = u.coord.size(), m = s.coord.size();
  // Most samples cover no site the union lacks: update in place until the
  // first site it does lack, if any.
  std::size_t i = 0, j = 0;
  // Neither index ever moves back, so both lists are walked once; i ends each turn at the union
  // entry that matches s.coord[j].
  for (; j < m; ++j, ++i) {
    while (i < n && u.coord[i] < s.coord[j]) ++i;
    // At the first sample site the union lacks, i is where that site belongs, so every union entry
    // before i is already updated and is copied as it stands.
    if (i == n || u.coord[i] != s.coord[j]) break;
    ++u.covered_in[i];
    u.sum[i] += s.value[j];
  }
  if (j == m) return;
  // From there on, merge into new arrays; the updated part is kept as it is.
  site_union merged;
  merged.coord.reserve(n + (m - j));
  merged.covered_in.reserve(n + (m - j));
  merged.sum.reserve(n + (m - j));
  merged.coord.assign(u.coord.begin(), u.coord.begin() + static_cast<std::ptrdiff_t>(i));
  merged.covered_in.assign(u.covered_in.begin(), u.covered_in.begin() + static_cast<std::ptrdiff_t>(i));
  merged.sum.assign(u.sum.begin(), u.sum.begin() + static_cast<std::ptrdiff_t>(i));
  while (i < n || j < m) {
    // A site only in the union keeps its count, a site only in the sample starts at 1 with its
    // value, and a site in both gains 1 and the value.
    if (j == m || (i < n && u.coord[i] < s.coord[j])) {
      merged.coord.push_back(u.coord[i]);
      merged.covered_in.push_back(u.covered_in[i]);
      merged.sum.push_back(u.sum[i]);
      ++i;
    } else if (i == n || s.coord[j] < u.coord[i]) {
      merged.coord.push_back(s.coord[j]);
      merged.covered_in.push_back(1);
      merged.sum.push_back(s.value[j]);
      ++j;
    } else {
      merged.coord.push_back(u.coord[i]);
      merged.covered_in.push_back(u.covered_in[i] + 1);
      merged.sum.push_back(u.sum[i] + s.value[j]);
      ++i, ++j;
    }
  }
  u = std::move(merged);
}

std::vector<double> imputed_values(const site_union& u) {
  std::vector<double> mean(u.coord.size());
  // covered_in is at least 1 for every union site, because a site enters the union only when a
  // sample covers it: a sum of 1.5 over 3 samples gives 0.5.
  for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = u.sum[i] / static_cast<double>(u.covered_in[i]);
  return mean;
}

shared_columns make_shared_columns(const site_union& u) {
  shared_columns c;
  c.imputed = imputed_values(u);
  c.coord.resize(u.coord.size());
  for (std::size_t i = 0; i < u.coord.size(); ++i) {
    // A 32-bit coordinate has at most 10 digits, so with its comma it fits in 11 bytes; byte 15
    // holds the length, e.g. 12345 becomes "12345," and 6.
    char* p = std::to_chars(c.coord[i].data(), c.coord[i].data() + 10, u.coord[i]).ptr;
    *p++ = ',';
    c.coord[i][15] = static_cast<char>(p - c.coord[i].data());
  }
  return c;
}

void write_sample_values(out_file& f, const site_union& u, const shared_columns& shared, const covered_sites& s,
                         const std::vector<fraction_entry>& texts) {
  put_text(f, "coord,value\n");
  const std::size_t n = u.coord.size(), m = s.coord.size();
  // A line is at most 10 digits, a comma, 24 characters and a line feed.
  constexpr std::size_t line_max = 40;
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    // Room for the longest line is taken first, so the fixed-size copies below can write past the
    // line's end within that room; used then grows only by the line's true length.
    char* const start = out_room(f, line_max);
    // 16 bytes copied whatever the length: one move, not a loop.
    std::memcpy(start, shared.coord[i].data(), 16);
    // Writing resumes after the comma and overwrites the copied bytes beyond it, the length byte
    // among them.
    char* p = start + shared.coord[i][15];
    // j advances only on a match, so the sample's sites are used up in step with the union's.
    if (j < m && s.coord[j] == u.coord[i]) {
      // A ready-made fraction text is copied whole and then cut to its length; a value-only site
      // is written in the shortest form of its value.
      if (s.text[j] != no_fraction_text) {
        const fraction_entry& e = texts[s.text[j]];
        std::memcpy(p, e.text, sizeof e.text);
        p += e.len;
      } else {
        p = write_shortest(p, s.value[j]);
      }
      ++j;
    } else {
      p = write_shortest(p, shared.imputed[i]);
    }
    *p++ = '\n';
    f.used += static_cast<std::size_t>(p - start);
  }
}

}  // namespace cpg::prepare
