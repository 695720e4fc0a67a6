// Studies as cpgblocks-merge and a phenotype table leave them, written for
// the tests of cpgblocks-assoc.
#pragma once
#include <cmath>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "test_support.h"

namespace cpg::test {

// A small deterministic generator, the same on every platform.
struct lcg {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

using rows_of_x = std::vector<std::vector<double>>;  // per sample: its design row

// Least squares by normal equations in long double: the coefficients, the
// inverse of X'X and the residual sum of squares.
struct plain_fit {
  std::vector<long double> coef;
  std::vector<std::vector<long double>> inverse;
  long double rss = 0.0L;
};

inline plain_fit fit_plainly(const rows_of_x& x, const std::vector<double>& y) {
  const std::size_t n = y.size(), p = x[0].size();
  std::vector<std::vector<long double>> a(p, std::vector<long double>(2 * p + 1, 0.0L));
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t r = 0; r < n; ++r) a[i][j] += static_cast<long double>(x[r][i]) * x[r][j];
    for (std::size_t r = 0; r < n; ++r) a[i][2 * p] += static_cast<long double>(x[r][i]) * y[r];
    a[i][p + i] = 1.0L;
  }
  for (std::size_t c = 0; c < p; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < p; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    const long double d = a[c][c];
    for (auto& v : a[c]) v /= d;
    for (std::size_t r = 0; r < p; ++r)
      if (r != c) {
        const long double f = a[r][c];
        for (std::size_t k = 0; k <= 2 * p; ++k) a[r][k] -= f * a[c][k];
      }
  }
  plain_fit f;
  f.inverse.assign(p, std::vector<long double>(p));
  for (std::size_t i = 0; i < p; ++i) {
    f.coef.push_back(a[i][2 * p]);
    for (std::size_t j = 0; j < p; ++j) f.inverse[i][j] = a[i][p + j];
  }
  for (std::size_t r = 0; r < n; ++r) {
    long double fit = 0.0L;
    for (std::size_t j = 0; j < p; ++j) fit += x[r][j] * f.coef[j];
    f.rss += (y[r] - fit) * (y[r] - fit);
  }
  return f;
}

struct study_files {
  std::vector<std::string> ids;
  std::vector<std::string> pheno_lines;  // after the header
  std::string pheno_header;
  std::vector<int> sel_size;
  std::vector<std::vector<std::string>> means;  // per block, per sample: the text written
};

// blocks.csv, means.tsv and pheno.csv in dir: the first half of the blocks
// on chromosome 2, the rest on X; block b (from 0) spans 100b + 1 to 100b + 50.
inline void write_study(const scratch_dir& dir, const study_files& s) {
  std::string blocks = "chrom,blocknr,begin,end,all_size,sel_size,meanCor\n", means = "block";
  for (const auto& id : s.ids) means += "\t" + id;
  means += "\n";
  for (std::size_t b = 0; b < s.means.size(); ++b) {
    std::string chrom = b < s.means.size() / 2 ? "2" : "X";
    std::string begin = std::to_string(100 * b + 1), end = std::to_string(100 * b + 50);
    blocks += chrom + "," + std::to_string(b + 1) + "," + begin + "," + end + ",9," + std::to_string(s.sel_size[b]) +
              ",0.7\n";
    means += "chr" + chrom + ":" + begin + "-" + end;
    for (const auto& v : s.means[b]) means += "\t" + v;
    means += "\n";
  }
  write_file(dir / "blocks.csv", blocks);
  write_file(dir / "means.tsv", means);
  std::string pheno = s.pheno_header + "\n";
  for (const auto& l : s.pheno_lines) pheno += l + "\n";
  write_file(dir / "pheno.csv", pheno);
}

// Twelve samples P0..P11 (trait case/ctrl, age, batch b0..b2) over five
// blocks of two selected sites, means drawn from seed 7.
inline study_files small_study() {
  study_files s;
  s.pheno_header = "id,trait,age,batch";
  for (int i = 0; i < 12; ++i) {
    s.ids.push_back("P" + std::to_string(i));
    s.pheno_lines.push_back(s.ids.back() + "," + (i % 2 ? "case" : "ctrl") + "," + std::to_string(30 + i * 3 % 7) +
                            ",b" + std::to_string(i % 3));
  }
  lcg r{7};
  for (int b = 0; b < 5; ++b) {
    s.sel_size.push_back(2);
    s.means.emplace_back();
    for (int i = 0; i < 12; ++i) s.means.back().push_back(std::to_string(r.uniform()));
  }
  return s;
}

}  // namespace cpg::test
