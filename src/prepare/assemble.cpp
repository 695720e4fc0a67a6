#include "prepare/assemble.h"

#include <algorithm>
#include <cstring>

namespace cpg {

bool covered_from_records(std::vector<spill_record>& records, bool ascending, std::uint64_t min_coverage,
                          covered_sites& out, std::uint32_t& bad_coord) {
  out.coord.clear();
  out.value.clear();
  if (!ascending)
    std::stable_sort(records.begin(), records.end(),
                     [](const spill_record& a, const spill_record& b) { return a.coord < b.coord; });
  const std::size_t n = records.size();
  for (std::size_t i = 0; i < n;) {
    const spill_record& first = records[i];
    std::size_t j = i + 1;
    while (j < n && records[j].coord == first.coord) ++j;
    if (first.meth == value_only) {
      if (j - i > 1) {
        bad_coord = first.coord;
        return false;
      }
      double v;
      std::memcpy(&v, &first.total_or_value, sizeof v);
      out.coord.push_back(first.coord);
      out.value.push_back(v);
    } else {
      std::uint64_t meth = 0, total = 0;
      for (std::size_t k = i; k < j; ++k) {
        if (records[k].meth == value_only) {
          bad_coord = first.coord;
          return false;
        }
        meth += records[k].meth;
        total += records[k].total_or_value;
      }
      if (total > 0 && total >= min_coverage) {
        out.coord.push_back(first.coord);
        out.value.push_back(static_cast<double>(meth) / static_cast<double>(total));
      }
    }
    i = j;
  }
  return true;
}

void add_to_union(site_union& u, const covered_sites& s) {
  const std::size_t n = u.coord.size(), m = s.coord.size();
  // Most samples cover no site the union lacks: then update in place.
  std::size_t i = 0, j = 0, fresh = 0;
  while (j < m) {
    if (i == n || s.coord[j] < u.coord[i]) ++fresh, ++j;
    else if (s.coord[j] == u.coord[i]) ++i, ++j;
    else ++i;
  }
  if (fresh == 0) {
    for (i = 0, j = 0; j < m; ++i)
      if (u.coord[i] == s.coord[j]) {
        ++u.covered_in[i];
        u.sum[i] += s.value[j];
        ++j;
      }
    return;
  }
  site_union merged;
  merged.coord.reserve(n + fresh);
  merged.covered_in.reserve(n + fresh);
  merged.sum.reserve(n + fresh);
  i = j = 0;
  while (i < n || j < m) {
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
  for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = u.sum[i] / static_cast<double>(u.covered_in[i]);
  return mean;
}

void write_sample_values(out_file& f, const site_union& u, const std::vector<double>& imputed, const covered_sites& s) {
  put_text(f, "coord,value\n");
  const std::size_t n = u.coord.size(), m = s.coord.size();
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    put_int(f, u.coord[i]);
    put_text(f, ",");
    if (j < m && s.coord[j] == u.coord[i]) put_shortest(f, s.value[j++]);
    else put_shortest(f, imputed[i]);
    put_text(f, "\n");
  }
}

}  // namespace cpg
