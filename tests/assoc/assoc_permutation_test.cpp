// Permutation p-values against Freedman and Lane's method written plainly:
// per block and permutation the reduced model fitted, y* = fitted + r[pi],
// the full model fitted by normal equations and its F (t^2) compared with
// the observed one; the family-wise p from the largest F* over the blocks.
// The permutations reach the program through --permutation-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "assoc/assoc.h"
#include "assoc/fdr.h"
#include "assoc/freedman_lane.h"
#include "assoc/assoc_support.h"
#include "assoc/perm_kernels.h"
#include "assoc/permutations.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace cpg::assoc;

// F of the trait's columns 1 .. k: b' C^-1 b / k over s^2, C their block of
// (X'X)^-1 (inverted again by a small elimination).
long double f_statistic(const rows_of_x& x, const std::vector<double>& y, std::size_t k) {
  const plain_fit f = fit_plainly(x, y);
  std::vector<std::vector<long double>> c(k, std::vector<long double>(2 * k, 0.0L));
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) c[i][j] = f.inverse[1 + i][1 + j];
    c[i][k + i] = 1.0L;
  }
  for (std::size_t col = 0; col < k; ++col) {
    const long double d = c[col][col];
    for (auto& v : c[col]) v /= d;
    for (std::size_t r = 0; r < k; ++r)
      if (r != col) {
        const long double g = c[r][col];
        for (std::size_t j = 0; j < 2 * k; ++j) c[r][j] -= g * c[col][j];
      }
  }
  long double q = 0.0L;
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j) q += f.coef[1 + i] * c[i][k + j] * f.coef[1 + j];
  const long double df = static_cast<long double>(y.size() - x[0].size());
  return q / k / (f.rss / df);
}

struct permuted_study {
  study_files files;
  rows_of_x x;                      // per sample: 1, the trait's columns, age
  std::size_t width = 1;
  std::vector<std::vector<double>> y;  // per block
};

// 20 samples; the trait two-level or of three levels, with age; 24 blocks,
// a third of them raised with the trait.
permuted_study make_study(bool three_levels) {
  permuted_study s;
  s.width = three_levels ? 2 : 1;
  s.files.pheno_header = "id,trait,age";
  lcg r{three_levels ? 5u : 3u};
  const char* levels[] = {"a", "b", "c"};
  std::vector<int> level;
  std::vector<double> age;
  for (int i = 0; i < 20; ++i) {
    s.files.ids.push_back("S" + std::to_string(i));
    level.push_back(three_levels ? i % 3 : i % 2);
    age.push_back(std::round(30.0 + 40.0 * r.uniform()));
    std::ostringstream line;
    line << s.files.ids.back() << "," << levels[level.back()] << "," << age.back();
    s.files.pheno_lines.push_back(line.str());
    std::vector<double> row{1.0};
    for (std::size_t k = 1; k <= s.width; ++k) row.push_back(level.back() == static_cast<int>(k) ? 1.0 : 0.0);
    row.push_back(age.back());
    s.x.push_back(row);
  }
  for (int b = 0; b < 24; ++b) {
    s.files.sel_size.push_back(3);
    s.files.means.emplace_back();
    std::vector<double> y;
    for (int i = 0; i < 20; ++i) {
      double v = 0.3 + 0.002 * age[static_cast<std::size_t>(i)] + 0.1 * r.uniform();
      if (b % 3 == 0) v += 0.04 * level[static_cast<std::size_t>(i)];
      char text[32];
      std::snprintf(text, sizeof text, "%.15e", v);
      s.files.means.back().push_back(text);
      y.push_back(std::strtod(text, nullptr));
    }
    s.y.push_back(y);
  }
  return s;
}

struct expected_p {
  std::vector<double> perm, fwer;
};

expected_p freedman_lane_plainly(const permuted_study& s, const std::vector<permutation>& perms) {
  rows_of_x reduced;
  for (const auto& row : s.x) reduced.push_back({row[0], row.back()});
  const std::size_t blocks = s.y.size(), n = s.x.size();
  std::vector<long double> observed(blocks), max_f(perms.size(), -INFINITY);
  std::vector<std::size_t> at_least(blocks, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    observed[b] = f_statistic(s.x, s.y[b], s.width);
    const plain_fit r = fit_plainly(reduced, s.y[b]);
    std::vector<double> fitted(n), resid(n);
    for (std::size_t i = 0; i < n; ++i) {
      fitted[i] = static_cast<double>(r.coef[0] * reduced[i][0] + r.coef[1] * reduced[i][1]);
      resid[i] = s.y[b][i] - fitted[i];
    }
    for (std::size_t k = 0; k < perms.size(); ++k) {
      std::vector<double> y(n);
      for (std::size_t i = 0; i < n; ++i) y[i] = fitted[i] + resid[perms[k][i]];
      const long double f = f_statistic(s.x, y, s.width);
      at_least[b] += f >= observed[b];
      max_f[k] = std::max(max_f[k], f);
    }
  }
  expected_p e;
  const double plus_one = static_cast<double>(perms.size() + 1);
  for (std::size_t b = 0; b < blocks; ++b) {
    e.perm.push_back((1.0 + static_cast<double>(at_least[b])) / plus_one);
    std::size_t family = 0;
    for (long double m : max_f) family += m >= observed[b];
    e.fwer.push_back((1.0 + static_cast<double>(family)) / plus_one);
  }
  return e;
}

std::string permutation_lines(const std::vector<permutation>& perms, const std::vector<std::string>& ids) {
  std::string text;
  for (const permutation& p : perms) {
    for (std::size_t i = 0; i < p.size(); ++i) text += (i ? (i % 2 ? " " : "\t") : "") + ids[p[i]];
    text += "\n";
  }
  return text;
}

assoc_options options_in(const scratch_dir& dir) {
  assoc_options o;
  o.means = dir / "means.tsv";
  o.blocks = dir / "blocks.csv";
  o.phenotypes = dir / "pheno.csv";
  o.out = dir / "out.tsv";
  o.trait = "trait";
  o.covariates = {"age"};
  o.permutation_file = dir / "perms.txt";
  o.threads = 1;
  return o;
}

std::string run_quietly(const assoc_options& o) {
  std::string said;
  console err;
  err.capture = &said;
  run_assoc(o, err);
  return said;
}

// p_perm and p_fwer of every block equal the plain computation's, for a
// two-level trait and one of three levels, on any thread count and chunk
// size.
TEST(AssocPermutations, FreedmanLaneAsWrittenPlainly) {
  for (bool three : {false, true}) {
    SCOPED_TRACE(three ? "three levels" : "two levels");
    const permuted_study s = make_study(three);
    std::vector<permutation> perms = draw_permutations(20, 60, 17);
    const expected_p want = freedman_lane_plainly(s, perms);
    scratch_dir dir;
    write_study(dir, s.files);
    write_file(dir / "perms.txt", permutation_lines(perms, s.files.ids));
    assoc_options o = options_in(dir);
    const std::string said = run_quietly(o);
    const std::string table = read_file(o.out);
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("\tfdr\tp_perm\tp_fwer"), std::string::npos) << line;
    std::size_t b = 0, significant = 0;
    for (; std::getline(in, line); ++b) {
      const std::size_t last = line.rfind('\t'), before = line.rfind('\t', last - 1);
      ASSERT_LT(b, want.perm.size());
      EXPECT_EQ(std::stod(line.substr(before + 1, last - before - 1)), want.perm[b]) << "block " << b + 1;
      EXPECT_EQ(std::stod(line.substr(last + 1)), want.fwer[b]) << "block " << b + 1;
      significant += want.fwer[b] < 0.05;
    }
    EXPECT_EQ(b, 24u);
    EXPECT_GT(significant, 0u);  // the raised blocks stand out over the family too
    EXPECT_NE(said.find("60 permutations (from \"" + o.permutation_file + "\"): " + std::to_string(significant) +
                        " blocks at p_fwer < 0.05"),
              std::string::npos)
        << said;
    for (int threads : {2, 3})
      for (std::size_t chunk : {std::size_t{1}, std::size_t{3000}}) {
        assoc_options other = o;
        other.threads = threads;
        other.chunk_bytes = chunk;
        other.out = dir / "again.tsv";
        run_quietly(other);
        EXPECT_EQ(read_file(other.out), table) << threads << " threads, chunks of " << chunk;
      }
  }
}

// Drawn permutations: the same seed, the same table and summary; another
// seed, other p_perm; every drawn line a permutation.
TEST(AssocPermutations, DrawnBySeed) {
  const std::vector<permutation> a = draw_permutations(9, 50, 1), b = draw_permutations(9, 50, 1);
  EXPECT_EQ(a, b);
  EXPECT_NE(draw_permutations(9, 50, 2), a);
  for (const permutation& p : a) {
    permutation sorted = p;
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(sorted[i], i);
  }
  // The first draws of std::mt19937_64(1), so that the generator and the
  // shuffle cannot change unnoticed.
  EXPECT_EQ(draw_permutations(5, 1, 1)[0], (permutation{1, 4, 0, 2, 3}));

  const permuted_study s = make_study(false);
  scratch_dir dir;
  write_study(dir, s.files);
  assoc_options o = options_in(dir);
  o.permutation_file.clear();
  o.permutations = 40;
  o.permutation_summary = dir / "summary.tsv";
  run_quietly(o);
  const std::string table = read_file(o.out), summary = read_file(o.permutation_summary);
  o.threads = 3;
  run_quietly(o);
  EXPECT_EQ(read_file(o.out), table);
  EXPECT_EQ(read_file(o.permutation_summary), summary);
  EXPECT_EQ(summary.rfind("permutation\tlambda\tfdr_blocks\tmin_p\n1\t", 0), 0u) << summary;
  EXPECT_NE(summary.find("\n\nneg_log10_p_from\tneg_log10_p_to\tcount\n0\t0.05\t"), std::string::npos);
  EXPECT_NE(summary.find("\n29.95\t30\t"), std::string::npos);
  EXPECT_NE(summary.find("\n30\tinf\t"), std::string::npos);
  o.seed = 2;
  run_quietly(o);
  EXPECT_NE(read_file(o.out), table);
}

// A block at one mean per level of the trait fits exactly: least squares does
// not test it, so it is not permuted either. With one added, the table and
// the summary (whose histogram counts every block's F*) are the bytes they
// were without it.
TEST(AssocPermutations, AnExactFitIsNotPermuted) {
  const permuted_study s = make_study(false);
  const study_files with = [&s] {
    study_files f = s.files;
    f.sel_size.push_back(3);
    f.means.emplace_back();
    for (int i = 0; i < 20; ++i) f.means.back().push_back(i % 2 ? "0.5" : "0.3");
    return f;
  }();
  std::string table, summary;
  for (const study_files* files : {&s.files, &with}) {
    scratch_dir dir;
    write_study(dir, *files);
    assoc_options o = options_in(dir);
    o.permutation_file.clear();
    o.permutations = 40;
    o.permutation_summary = dir / "summary.tsv";
    const std::string said = run_quietly(o);
    if (files == &s.files) {
      table = read_file(o.out), summary = read_file(o.permutation_summary);
      continue;
    }
    EXPECT_NE(said.find("25 blocks, 24 tested; not tested: 0 with fewer than 1 selected sites, 0 with a missing mean, "
                        "1 with nothing to test"),
              std::string::npos)
        << said;
    EXPECT_EQ(read_file(o.out), table);
    EXPECT_EQ(read_file(o.permutation_summary), summary);
  }
}

// Every kernel gives the plain loop's bits.
TEST(AssocPermutations, KernelsAgreeToTheBit) {
  lcg r{23};
  const std::size_t rows = 7, n = 37, tiles = 3;
  std::vector<double> a(rows * n), b(tiles * n * perm_tile);
  for (double& v : a) v = r.uniform() - 0.5;
  for (double& v : b) v = r.uniform() - 0.5;
  std::vector<double> want(rows * tiles * perm_tile), got(want.size());
  panel_product(perm_kernel::scalar, a.data(), rows, n, b.data(), tiles, want.data());
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t t = 0; t < tiles; ++t)
      for (std::size_t j = 0; j < perm_tile; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) sum += a[i * n + k] * b[(t * n + k) * perm_tile + j];
        EXPECT_EQ(want[i * tiles * perm_tile + t * perm_tile + j], sum);
      }
  for (perm_kernel k : {perm_kernel::avx2, perm_kernel::avx512}) {
    if (!perm_kernel_supported(k)) continue;
    panel_product(k, a.data(), rows, n, b.data(), tiles, got.data());
    EXPECT_EQ(got, want) << perm_kernel_name(k);
  }
}

// Every ordering of six samples, in lexicographic order (the identity first).
std::vector<permutation> all_orderings(std::size_t n) {
  permutation p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint32_t>(i);
  std::vector<permutation> all;
  do all.push_back(p);
  while (std::next_permutation(p.begin(), p.end()));
  return all;
}

// Whether the columns of x, rows permuted by pi, lie in the span of x (by
// the residuals of their least-squares fits on x, in long double).
bool same_span(const rows_of_x& x, const permutation& pi) {
  for (std::size_t j = 0; j < x[0].size(); ++j) {
    std::vector<double> col;
    for (std::size_t i = 0; i < x.size(); ++i) col.push_back(x[pi[i]][j]);
    if (fit_plainly(x, col).rss > 1e-20L) return false;
  }
  return true;
}

// Ties counted exactly: 6 samples, the trait a,a,a,b,b,b, every one of the
// 720 orderings. An ordering that maps the design's span and the reduced
// model's onto themselves gives the observed F in exact arithmetic (72 of
// them without a covariate: the 3! x 3! within the groups, twice for the
// groups swapped); it must count as at least as extreme, however its sums
// round. Every other ordering is compared plainly. Without a covariate no
// block can have p_perm below 73/721.
TEST(AssocPermutations, TiesCountAsAtLeastAsExtreme) {
  for (bool covariate : {false, true}) {
    SCOPED_TRACE(covariate ? "with a covariate" : "no covariate");
    const double batch[] = {1, 1, 2, 1, 1, 2};
    study_files files;
    files.pheno_header = "id,trait,batch";
    rows_of_x x, reduced;
    for (std::size_t i = 0; i < 6; ++i) {
      files.ids.push_back("S" + std::to_string(i));
      files.pheno_lines.push_back(files.ids.back() + (i < 3 ? ",a," : ",b,") + std::to_string(int(batch[i])));
      x.push_back({1.0, i < 3 ? 0.0 : 1.0});
      reduced.push_back({1.0});
      if (covariate) x.back().push_back(batch[i]), reduced.back().push_back(batch[i]);
    }
    lcg r{covariate ? 41u : 43u};
    std::vector<std::vector<double>> y;
    for (int b = 0; b < 300; ++b) {
      files.sel_size.push_back(2);
      files.means.emplace_back();
      y.emplace_back();
      for (std::size_t i = 0; i < 6; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15e", 0.2 + 0.6 * r.uniform());
        files.means.back().push_back(text);
        y.back().push_back(std::strtod(text, nullptr));
      }
    }
    const std::vector<permutation> perms = all_orderings(6);
    std::vector<bool> tie;
    std::size_t ties = 0;
    for (const permutation& pi : perms) tie.push_back(same_span(x, pi) && same_span(reduced, pi)), ties += tie.back();
    if (!covariate) {
      EXPECT_EQ(ties, 72u);
    }
    // The plain computation: a tie's F* is the observed F itself.
    std::vector<long double> observed(y.size()), max_f(perms.size(), -INFINITY);
    std::vector<std::size_t> at_least(y.size(), 0);
    for (std::size_t b = 0; b < y.size(); ++b) {
      observed[b] = f_statistic(x, y[b], 1);
      const plain_fit red = fit_plainly(reduced, y[b]);
      std::vector<double> fitted(6), resid(6);
      for (std::size_t i = 0; i < 6; ++i) {
        long double f = 0.0L;
        for (std::size_t j = 0; j < reduced[i].size(); ++j) f += red.coef[j] * reduced[i][j];
        fitted[i] = static_cast<double>(f), resid[i] = y[b][i] - fitted[i];
      }
      for (std::size_t k = 0; k < perms.size(); ++k) {
        long double f = observed[b];
        if (!tie[k]) {
          std::vector<double> ys(6);
          for (std::size_t i = 0; i < 6; ++i) ys[i] = fitted[i] + resid[perms[k][i]];
          f = f_statistic(x, ys, 1);
        }
        at_least[b] += f >= observed[b];
        max_f[k] = std::max(max_f[k], f);
      }
    }
    scratch_dir dir;
    write_study(dir, files);
    write_file(dir / "perms.txt", permutation_lines(perms, files.ids));
    assoc_options o = options_in(dir);
    o.covariates = covariate ? std::vector<std::string>{"batch"} : std::vector<std::string>{};
    run_quietly(o);
    std::istringstream in(read_file(o.out));
    std::string line;
    std::getline(in, line);
    std::size_t b = 0;
    double smallest = 1.0;
    for (; std::getline(in, line); ++b) {
      ASSERT_LT(b, y.size());
      const std::size_t last = line.rfind('\t'), before = line.rfind('\t', last - 1);
      const double p_perm = std::stod(line.substr(before + 1, last - before - 1));
      std::size_t family = 0;
      for (long double m : max_f) family += m >= observed[b];
      EXPECT_EQ(p_perm, (1.0 + static_cast<double>(at_least[b])) / 721.0) << "block " << b + 1;
      EXPECT_EQ(std::stod(line.substr(last + 1)), (1.0 + static_cast<double>(family)) / 721.0) << "block " << b + 1;
      smallest = std::min(smallest, p_perm);
    }
    EXPECT_EQ(b, y.size());
    EXPECT_GE(smallest, static_cast<double>(1 + ties) / 721.0);
  }
}

// The summary's lambda and FDR count are exact where every statistic was
// kept, as the observed ones are computed; bounds where the permutation kept
// too few, said as such.
TEST(AssocPermutations, SummaryIsExactOrABoundSaidAsSuch) {
  perm_design d;
  d.count = 1, d.width = 1, d.df = 10;
  // 40 statistics: 12 large (p below 1e-4), the rest spread over p in (0.02,
  // 1): the 20th largest has p below 0.05, the 21st above it.
  std::vector<double> f;
  for (int k = 0; k < 12; ++k) f.push_back(40.0 + k);
  for (int k = 0; k < 28; ++k) f.push_back(0.02 + 0.25 * k);
  std::vector<double> p;
  for (double v : f) p.push_back(p_of_f(v, 1, 10));
  const std::vector<double> fdr = bh_fdr(p);
  const std::int64_t found = std::count_if(fdr.begin(), fdr.end(), [](double q) { return q < 0.05; });
  struct {
    std::size_t blocks, kept;
    bool lambda_bound, fdr_bound;
  } cases[] = {{40, 40, false, false}, {39, 39, false, false}, {40, 21, false, false},
               {40, 20, true, true},   {40, 12, true, true},   {40, 30, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.kept) + " kept");
    std::vector<double> mine(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(c.blocks));
    std::vector<double> mine_p(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(c.blocks));
    perm_tally t;
    t.seen = {c.blocks};
    t.max_f = {*std::max_element(mine.begin(), mine.end())};
    std::sort(mine.begin(), mine.end(), std::greater<>());
    t.top = {std::vector<double>(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(c.kept))};
    const perm_summary_row row = summarise(d, t)[0];
    EXPECT_EQ(row.lambda_at_most, c.lambda_bound);
    EXPECT_EQ(row.fdr_at_least, c.fdr_bound);
    if (!c.lambda_bound) EXPECT_NEAR(row.lambda, genomic_lambda(mine_p), 1e-12 * genomic_lambda(mine_p));
    else EXPECT_GE(row.lambda, genomic_lambda(mine_p));
    const std::vector<double> q = bh_fdr(mine_p);
    const std::int64_t want = std::count_if(q.begin(), q.end(), [](double v) { return v < 0.05; });
    if (!c.fdr_bound) EXPECT_EQ(row.fdr_blocks, want);
    else EXPECT_LE(row.fdr_blocks, want);
    EXPECT_EQ(row.min_p, p_of_f(t.max_f[0], 1, 10));
  }
  EXPECT_EQ(found, 12);
}

// The identity permutation gives the observed lambda, with an even number
// of blocks (the two middle statistics averaged, as R's median does), and a
// permutation that lines the trait up with a confounder of most blocks
// finds every one of them and a large lambda, neither clamped.
TEST(AssocPermutations, SummaryOfTheIdentityAndOfAConfounder) {
  permuted_study s = make_study(false);
  const std::size_t n = s.files.ids.size();
  // A confounder z shared by every block, not in the model and balanced
  // against the trait (i % 2); the second permutation gives sample i the
  // residual of a sample whose z is sample i's trait.
  std::vector<double> z(n);
  std::vector<std::uint32_t> of_z[2];
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = i % 4 < 2 ? 1.0 : 0.0;
    of_z[i % 4 < 2].push_back(static_cast<std::uint32_t>(i));
  }
  permutation line_up(n);
  for (std::size_t i = 0; i < n; ++i) line_up[i] = of_z[i % 2][i / 2];
  for (int b = 0; b < 2976; ++b) {
    s.files.sel_size.push_back(2);
    s.files.means.emplace_back();
    lcg r{static_cast<std::uint64_t>(b) + 100};
    for (std::size_t i = 0; i < n; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "%.12f", 0.4 + 0.3 * z[i] + 0.01 * r.uniform());
      s.files.means.back().push_back(text);
    }
  }
  permutation identity(n);
  for (std::size_t i = 0; i < n; ++i) identity[i] = static_cast<std::uint32_t>(i);
  scratch_dir dir;
  write_study(dir, s.files);
  write_file(dir / "perms.txt", permutation_lines({identity, line_up}, s.files.ids));
  assoc_options o = options_in(dir);
  o.permutation_summary = dir / "summary.tsv.gz";
  run_quietly(o);
  std::vector<double> p;
  std::istringstream in(read_file(o.out));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
    p.push_back(std::stod(f[9]));
  }
  ASSERT_EQ(p.size(), 3000u);
  std::istringstream summary(read_gunzipped(o.permutation_summary));
  std::getline(summary, line);
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < 2 && std::getline(summary, line); ++k) {
    rows.emplace_back();
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) rows.back().push_back(c);
  }
  ASSERT_EQ(rows.size(), 2u);
  const double observed = genomic_lambda(p);
  EXPECT_NEAR(std::stod(rows[0][1]), observed, 1e-9 * observed);
  EXPECT_EQ(rows[1][2], "2976");  // every block with z: beyond the 2048 once kept
  EXPECT_GT(std::stod(rows[1][1]), 10.0);
}

// Bad permutation files: status 1, the file and line named, no table.
TEST(AssocPermutations, BadFilesAreRefused) {
  const permuted_study s = make_study(false);
  std::vector<std::string> ids = s.files.ids;
  std::string all;
  for (const std::string& id : ids) all += id + " ";
  const std::string good = all + "\n";
  struct bad_file {
    std::string text, message;
  } cases[] = {
      {good + all.substr(0, all.rfind("S19")) + "\n",
       "line 2: it names 19 of the model's 20 samples; \"S19\" is missing"},
      {good + "S0 S1 S2\n", "line 2: it names 3 of the model's 20 samples; \"S3\" is missing"},
      {"\n" + good, "line 1: the line is empty; each line names every sample of the model once"},
      {all + "S20\n", "line 1: sample \"S20\" is not a sample of the model"},
      {"S1 " + all + "\n", "line 1: sample \"S1\" is named twice"},
      {"", "holds no permutation"},
  };
  for (const bad_file& c : cases) {
    SCOPED_TRACE(c.message);
    scratch_dir dir;
    write_study(dir, s.files);
    write_file(dir / "perms.txt", c.text);
    const assoc_options o = options_in(dir);
    try {
      run_quietly(o);
      ADD_FAILURE() << "no error";
    } catch (const failure& e) {
      const std::string want = "permutation file \"" + o.permutation_file + "\" " + c.message;
      EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << e.what();
    }
    EXPECT_FALSE(file_exists(o.out));
  }
}

}  // namespace
}  // namespace cpg::test
