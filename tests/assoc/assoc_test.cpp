/*
 * Tests of cpgblocks-assoc, mostly end to end. The main path builds a study, writes it with
 * write_study, points options_for at it, runs run_assoc through run_capturing and splits the
 * gunzipped table with rows_of. Each tested block is then checked against a long double
 * normal-equations fit, and the planted block must come out on top. Other tests check that output
 * bytes do not change with threads or chunk size, how untested blocks are counted, that exact fits
 * are detected at any size, how traits are coded, BH FDR, genomic lambda, M-values and p-values,
 * option errors, and how the program fails.
 */
#include <gtest/gtest.h>

#include <boost/math/special_functions/beta.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>

#include "assoc/assoc.h"
#include "assoc/block_fit.h"
#include "assoc/fdr.h"
#include "assoc/assoc_support.h"
#include "stats/sample_table.h"
#include "text/strict_number.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace cpg::assoc;

// Splits text into lines, then each line on tabs. The last field is always pushed, so "a\tb\t"
// gives {"a", "b", ""} and an empty line gives {""}. getline drops the final newline, so a
// trailing newline adds no empty row.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t a = 0, b;
    while ((b = line.find('\t', a)) != std::string::npos) f.push_back(line.substr(a, b - a)), a = b + 1;
    f.push_back(line.substr(a));
    rows.push_back(f);
  }
  return rows;
}

// Points the options at the three files write_study puts in dir and at out.tsv.gz in the same dir.
// One thread is the default here; callers set min_sites, m_values, ebayes or threads themselves.
assoc_options options_for(const scratch_dir& dir, const std::string& trait, std::vector<std::string> covariates) {
  assoc_options o;
  o.means = dir / "means.tsv";
  o.blocks = dir / "blocks.csv";
  o.phenotypes = dir / "pheno.csv";
  o.out = dir / "out.tsv.gz";
  o.trait = trait;
  o.covariates = std::move(covariates);
  o.threads = 1;
  return o;
}

// Routes the console into a string, so the tests can search the counts and warnings the run
// prints.
std::string run_capturing(const assoc_options& o) {
  std::string said;
  console err;
  err.capture = &said;
  run_assoc(o, err);
  return said;
}

// The straightforward fit: normal equations X'X b = X'y solved by
// Gauss-Jordan elimination in long double, the variance from the inverse,
// p from the regularised incomplete beta function.
struct reference_fit {
  // All three describe the coefficient in column 1, the trait column in the rows generate builds
  // after the intercept.
  double estimate, se, p;
};

// Degrees of freedom are n - p. For example, 34 kept samples with intercept, trait, age and two
// batch columns give df 29. The standard error is sqrt(rss / df * (X'X)^-1[1][1]). The two-sided
// Student p is I_{df/(df+t²)}(df/2, 1/2), so t = 0 gives the argument 1 and p 1.
reference_fit normal_equations(const std::vector<std::vector<double>>& x, const std::vector<double>& y) {
  const plain_fit f = fit_plainly(x, y);
  double df = static_cast<double>(y.size() - x[0].size());
  double estimate = static_cast<double>(f.coef[1]);
  double se = static_cast<double>(std::sqrt(f.rss / df * f.inverse[1][1]));
  double t = estimate / se;
  return {estimate, se, boost::math::ibeta(df / 2, 0.5, df / (df + t * t))};
}

// The tolerance is relative when |want| is above 1 and absolute below. With want 0.001 and tol
// 1e-9, up to 1e-9 of difference passes.
void expect_close(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

// One case of the comparison with the reference fit.
struct fit_case {
  // Shown by PrintTo, and appended to every failure message of the fit test.
  const char* name;
  bool two_level = false;  // trait: "ctrl"/"case" text, else a numeric dose
  bool batch = false;      // a covariate with three text levels
  bool missing = false;    // some samples lack a covariate or the trait
  // Means are turned into log2(b / (1 - b)) after clamping b to [1e-6, 1 - 1e-6].
  bool m_values = false;
};

// gtest shows a case by its name, not its bytes.
void PrintTo(const fit_case& c, std::ostream* os) { *os << c.name; }

// Generated study: 40 samples, 30 blocks; block 11 carries a planted effect
// of the trait; blocks with sel_size 1 are not tested with --min-sites 2.
struct generated {
  study_files files;
  // Rows follow the order of kept, and so does each vector of y.
  std::vector<std::vector<double>> x;  // per kept sample: the design row
  std::vector<int> kept;               // the samples in the model
  std::vector<std::vector<double>> y;  // per block, per kept sample
};

// The generator is seeded 42 and drawn in a fixed order, so each case is reproducible. Cases
// differ in their draws, though: a numeric trait takes one extra draw per sample that a two-level
// trait does not.
generated generate(const fit_case& c) {
  generated g;
  lcg r{42};
  const int ns = 40, nb = 30;
  // The header and ids are quoted, while means.tsv carries them unquoted. Each output row's n must
  // still equal the kept count, so the quotes have to be stripped for samples to match.
  g.files.pheno_header = "\"id\",trait,age,batch";
  std::vector<double> trait(ns), age(ns);
  std::vector<int> batch(ns);
  for (int s = 0; s < ns; ++s) {
    g.files.ids.push_back("P" + std::to_string(s));
    bool is_case = s % 2 == 1;
    // A numeric trait is rounded to two decimals in [0, 10]. For example, a draw of 0.31415 gives
    // round(314.15) / 100 = 3.14.
    trait[s] = c.two_level ? (is_case ? 1.0 : 0.0) : std::round(r.uniform() * 1000) / 100;
    // Age is a whole number from 20 to 80, written without decimals below.
    age[s] = 20 + std::round(r.uniform() * 60);
    batch[s] = static_cast<int>(r.uniform() * 3);
    // With missing set, s % 7 == 3 hits samples 3, 10, 17, 24, 31 and 38. Sample 10 also lacks the
    // trait but is already among them, so 6 of 40 are left out, the count the test expects.
    bool lacks_age = c.missing && s % 7 == 3, lacks_trait = c.missing && s == 10;
    std::string trait_text = c.two_level ? (is_case ? "case" : "ctrl") : std::to_string(trait[s]);
    g.files.pheno_lines.push_back("\"" + g.files.ids[s] + "\"," + (lacks_trait ? "NA" : trait_text) + "," +
                                  (lacks_age ? "" : std::to_string(static_cast<int>(age[s]))) + ",b" +
                                  std::to_string(batch[s]));
    if (lacks_age || lacks_trait) continue;
    g.kept.push_back(s);
    // "case" sorts before "ctrl": ctrl is coded 1.
    std::vector<double> row{1.0, c.two_level ? 1.0 - trait[s] : trait[s], age[s]};
    // Batch enters as two indicators with b0 as reference: b1 gives (1, 0), b2 gives (0, 1).
    if (c.batch) row.push_back(batch[s] == 1), row.push_back(batch[s] == 2);
    g.x.push_back(row);
  }
  // Samples only in the phenotypes are ignored.
  g.files.pheno_lines.push_back("extra,ctrl,50,b0");
  // Every block's values are drawn for all 40 samples, including left-out ones, so the draws stay
  // in step whatever missing is.
  for (int b = 0; b < nb; ++b) {
    // Blocks 4, 9, …, 29 get one selected site and are skipped under --min-sites 2, leaving 24 of
    // 30 tested. The others cycle through 2, 3 and 4 sites.
    g.files.sel_size.push_back(b % 5 == 4 ? 1 : 2 + b % 3);
    std::vector<std::string> texts;
    std::vector<double> ys;
    for (int s = 0; s < ns; ++s) {
      // Each mean has a baseline, noise up to 0.2, an age slope of 0.001 per year around 50, and
      // 0.03 per batch step. Age and batch therefore matter, and the model must absorb them.
      double v = 0.3 + 0.2 * r.uniform() + 0.001 * (age[s] - 50) + 0.03 * batch[s];
      // The planted effect goes into block index 11, which is blocknr 12 in the output.
      if (b == 11) v += c.two_level ? 0.2 * trait[s] : 0.02 * trait[s];
      if (b == 3 && s == 0) v = 1.0;  // clamped under --m-values
      char text[64];
      // The reference parses the same 15-digit text the program reads, so printing cannot make the
      // two inputs differ.
      std::snprintf(text, sizeof text, "%.15e", v);
      texts.push_back(text);
      double read = std::strtod(text, nullptr);
      // The M-value is taken of the parsed number with the same clamp, so the 1.0 planted in block
      // 3 stays finite.
      ys.push_back(c.m_values ? std::log2(std::clamp(read, 1e-6, 1 - 1e-6) / (1 - std::clamp(read, 1e-6, 1 - 1e-6)))
                              : read);
    }
    g.files.means.push_back(texts);
    std::vector<double> yk;
    // The reference sees only kept samples, in the same order as the rows of x.
    for (int s : g.kept) yk.push_back(ys[s]);
    g.y.push_back(yk);
  }
  return g;
}

class AssocFit : public ::testing::TestWithParam<fit_case> {};

TEST_P(AssocFit, AgreesWithNormalEquationsAndFindsThePlantedBlock) {
  const fit_case& c = GetParam();
  generated g = generate(c);
  scratch_dir dir;
  write_study(dir, g.files);
  std::vector<std::string> covariates{"age"};
  if (c.batch) covariates.push_back("batch");
  assoc_options o = options_for(dir, "trait", covariates);
  // Blocks with one selected site must be left out, so the loop below skips them too.
  o.min_sites = 2;
  o.m_values = c.m_values;
  std::string said = run_capturing(o);
  if (c.missing) {
    // Searched in the captured console text, not in the table.
    EXPECT_NE(said.find("6 of 40 samples left out"), std::string::npos) << said;
  }

  auto rows = rows_of(read_gunzipped(o.out));
  ASSERT_FALSE(rows.empty());
  // Eleven columns. The loop reads blocknr at 3, n at 5, estimate, se, t and p at 6 to 9, and fdr
  // at 10.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"chrom", "begin", "end", "blocknr", "sel_size", "n", "estimate", "se",
                                               "t", "p", "fdr"}));
  std::size_t tested = 0;
  std::string best;
  double best_p = 2;
  // tested counts blocks with at least two sites, so rows[tested] requires the table to list
  // blocks in blocknr order with nothing in between.
  for (std::size_t b = 0; b < g.y.size(); ++b) {
    if (g.files.sel_size[b] < 2) continue;
    ++tested;
    ASSERT_LT(tested, rows.size());
    const auto& row = rows[tested];
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[3], std::to_string(b + 1));
    // blocks.csv writes chromosome "2" or "X", but the table is expected to carry the "chr" prefix
    // of the block names in means.tsv. The first 15 blocks are chr2.
    EXPECT_EQ(row[0], b < g.y.size() / 2 ? "chr2" : "chrX");
    EXPECT_EQ(row[5], std::to_string(g.kept.size()));
    reference_fit want = normal_equations(g.x, g.y[b]);
    const std::string what = std::string(c.name) + " block " + row[3];
    double est = std::stod(row[6]), se = std::stod(row[7]), t = std::stod(row[8]), p = std::stod(row[9]);
    // Estimate and se must agree to 1e-9. t, a ratio of the two, is allowed 1e-8.
    expect_close(est, want.estimate, 1e-9, what + " estimate");
    expect_close(se, want.se, 1e-9, what + " se");
    expect_close(t, want.estimate / want.se, 1e-8, what + " t");
    // p is checked relative to its own size, plus 1e-15 absolute, so that tiny p values are held
    // to their own scale rather than to 1.
    EXPECT_LE(std::fabs(p - want.p), 1e-9 * std::max(want.p, 1e-300) + 1e-15) << what << " p " << p << " vs " << want.p;
    // Keeps the blocknr with the smallest p for the check below.
    if (p < best_p) best_p = p, best = row[3];
  }
  // One header row plus the tested blocks: no row for a skipped block.
  EXPECT_EQ(rows.size(), tested + 1);
  EXPECT_EQ(best, "12");  // block 11, counted from 1
  for (const auto& row : rows)
    if (row[3] == "12") {
      // The planted block must also pass the FDR column at 5 %.
      EXPECT_LT(std::stod(row[10]), 0.05);
    }
}

// Five cases. "missing" keeps the numeric trait but adds batch; "m_values" combines every other
// option.
INSTANTIATE_TEST_SUITE_P(Cases, AssocFit,
                         ::testing::Values(fit_case{.name = "numeric"},
                                           fit_case{.name = "two_level", .two_level = true},
                                           fit_case{.name = "categorical", .two_level = true, .batch = true},
                                           fit_case{.name = "missing", .batch = true, .missing = true},
                                           fit_case{.name = "m_values", .two_level = true, .batch = true,
                                                    .missing = true, .m_values = true}),
                         case_name{});

// Nine runs: 1, 2 or 3 threads times chunks of 1 byte, 700 bytes and 16 MiB (16 << 20 = 16777216).
// The first run's output becomes the reference, and each later run must match it byte for byte.
TEST(AssocRun, SameBytesForAnyThreadCountAndChunkSize) {
  generated g = generate(fit_case{.name = "", .two_level = true, .batch = true, .missing = true});
  scratch_dir dir;
  write_study(dir, g.files);
  std::string first;
  for (int threads : {1, 2, 3})
    for (std::size_t chunk : {std::size_t{1}, std::size_t{700}, std::size_t{16} << 20}) {
      assoc_options o = options_for(dir, "trait", {"age", "batch"});
      o.threads = threads;
      o.chunk_bytes = chunk;
      o.min_sites = 2;
      run_capturing(o);
      std::string text = read_gunzipped(o.out);
      if (first.empty()) first = text;
      EXPECT_EQ(text, first) << threads << " threads, chunks of " << chunk;
    }
}

// Blocks not tested are counted and left out of the table: too few sites, a
// missing mean, and by least squares a block of one mean and an exact fit
// (0.3 in one group, 0.5 in the other: its t would be rounding over
// rounding, 1e16). limma's eBayes tests the last two and so does --ebayes:
// the block of one mean at estimate 0, t 0, p 1, the exact fit with its
// estimate; more than half of the blocks tested without residual make the
// prior unreliable, which is said.
TEST(AssocRun, BlocksNotTestedAreCountedAndLeftOut) {
  // Blocks numbered from 1 in the comments, as blocknr in the output. Samples s0 to s2 form group
  // a and s3 to s5 group b.
  const std::vector<std::vector<std::string>> means = {
      {"0.1", "0.2", "0.3", "0.5", "0.6", "0.8"},  // 1
      {"0.1", "nan", "0.3", "0.5", "0.6", "0.8"},  // 2: a missing mean
      {"1", "1", "1", "1", "1", "1"},              // 3: one mean
      {"0.2", "0.2", "0.3", "0.9", "0.6", "0.8"},  // 4
      {"0.3", "0.3", "0.3", "0.5", "0.5", "0.5"},  // 5: an exact fit
      {"0.4", "0.1", "0.3", "0.9", "0.6", "0.2"},  // 6: one selected site
      {"0.25", "0.25", "0.25", "0.25", "0.25", "0.25"},  // 7: one mean
      {"0.6", "0.6", "0.6", "0.1", "0.1", "0.1"},        // 8: an exact fit
  };
  // One run per case. tested lists the blocknrs expected in the table, in order.
  struct {
    const char* name;
    bool ebayes;
    std::size_t blocks;
    const char* counts;
    std::vector<std::string> tested;  // blocknr
    const char* said;                 // a line besides the counts, or ""
  } cases[] = {
      {"least squares", false, 6,
       "6 blocks, 2 tested; not tested: 1 with fewer than 2 selected sites, 1 with a missing mean, 2 with nothing to "
       "test (the same mean in every sample, or an exact fit)",
       {"1", "4"}, ""},
      {"--ebayes", true, 6,
       "6 blocks, 4 tested; not tested: 1 with fewer than 2 selected sites, 1 with a missing mean, 0 with nothing to "
       "test",
       {"1", "3", "4", "5"}, "2 blocks tested leave no residual (the same mean in every sample, or an exact fit)"},
      {"--ebayes, most without residual", true, 8,
       "8 blocks, 6 tested; not tested: 1 with fewer than 2 selected sites, 1 with a missing mean, 0 with nothing to "
       "test",
       {"1", "3", "4", "5", "7", "8"},
       "warning: 4 of the 6 blocks tested, more than half, leave no residual (the same mean in every sample, or an "
       "exact fit): their variances of 0 enter the prior as 1e-5, as in limma, and the prior is unreliable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    study_files s;
    // This phenotype file is tab separated, unlike the generated studies. The expected group
    // coding and rows require the run to read it as well.
    s.pheno_header = "id\tgroup";
    for (int i = 0; i < 6; ++i) {
      s.ids.push_back("s" + std::to_string(i));
      s.pheno_lines.push_back(s.ids.back() + "\t" + (i < 3 ? "a" : "b"));
    }
    // The first case uses blocks 1 to 6, the last case all 8. That way blocks 7 and 8 tip the
    // count of blocks without residual to more than half.
    s.means.assign(means.begin(), means.begin() + static_cast<std::ptrdiff_t>(c.blocks));
    s.sel_size.assign(c.blocks, 3);
    // Index 5 is blocknr 6, the block with one selected site.
    s.sel_size[5] = 1;
    write_study(dir, s);
    assoc_options o = options_for(dir, "group", {});
    o.min_sites = 2;
    o.ebayes = c.ebayes;
    const std::string said = run_capturing(o);
    EXPECT_NE(said.find(c.counts), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Byte order makes "a" the reference level, coded 0.
    EXPECT_NE(said.find("group \"a\" = 0, \"b\" = 1"), std::string::npos) << said;
    const auto rows = rows_of(read_gunzipped(o.out));
    ASSERT_EQ(rows.size(), c.tested.size() + 1);
    for (std::size_t k = 0; k < c.tested.size(); ++k) {
      const auto& row = rows[k + 1];
      ASSERT_EQ(row[3], c.tested[k]);
      const double estimate = std::stod(row[6]), se = std::stod(row[7]), t = std::stod(row[8]), p = std::stod(row[9]);
      // Even blocks of one mean or an exact fit must get a finite positive se under --ebayes.
      EXPECT_TRUE(std::isfinite(se) && se > 0.0) << row[3] << ": se " << row[7];
      // Exact equality: the printed t must equal the printed estimate over the printed se once
      // both are parsed back.
      EXPECT_EQ(t, estimate / se) << row[3];
      if (row[3] == "3" || row[3] == "7") {  // one mean: nothing to find
        EXPECT_EQ(row[6], "0");
        EXPECT_EQ(row[8], "0");
        EXPECT_EQ(row[9], "1");
      }
      if (row[3] == "5") {
        // Block 5 is 0.3 in group a and 0.5 in b, so b - a = 0.2.
        EXPECT_NEAR(estimate, 0.2, 1e-15);
      }
      if (row[3] == "8") {
        // Block 8 is 0.6 in a and 0.1 in b, so b - a = -0.5.
        EXPECT_NEAR(estimate, -0.5, 1e-15);
      }
      EXPECT_TRUE(p >= 0.0 && p <= 1.0) << row[3] << ": p " << row[9];
    }
  }
}

// What an exact fit leaves as residual is the rounding of the QR, which grows
// with the samples: least squares leaves the block untested at every size and
// scale (fractions, M-values; samples in pairs, fitted by generalised least
// squares), --ebayes keeps it with variance 0, and a block one of whose means
// is off by 1e-7, a residual far smaller than methylation data has but far
// above rounding, is tested.
TEST(AssocFit, AnExactFitIsFoundAtAnySize) {
  // levels fits the three-level column arm instead of group; pairs adds a correlation within each
  // pair.
  struct {
    const char* name;
    int n;
    std::vector<std::string> covariates;
    bool levels = false;
    bool pairs = false;
  } cases[] = {
      {"4 samples", 4, {}},
      {"12 samples, age", 12, {"age"}},
      {"1,000 samples, age and batch", 1000, {"age", "batch"}},
      {"10,000 samples, age and batch", 10000, {"age", "batch"}},
      {"10,000 samples, three levels, age", 10000, {"age"}, true},
      {"1,000 samples in pairs, age", 1000, {"age"}, false, true},
  };
  for (const auto& c : cases) {
    std::string text = "id,group,arm,age,batch,pair\n";
    std::vector<std::string> ids;
    for (int i = 0; i < c.n; ++i) {
      ids.push_back("s" + std::to_string(i));
      // group alternates ctrl and case, and arm cycles a, b and c. Age is 20 + (37 i mod 60), so
      // 20 + 37 = 57 for s1. Batch changes every 3 samples, and pair every 2, so each pair holds
      // one ctrl and one case.
      text += ids.back() + "," + (i % 2 ? "case" : "ctrl") + "," + "abc"[i % 3] + "," + std::to_string(20 + i * 37 % 60) +
              ",b" + std::to_string(i / 3 % 3) + ",p" + std::to_string(i / 2) + "\n";
    }
    const sample_table table = parse_sample_table(text, "pheno");
    // The model is built over the same ids in file order. Its rows need not follow that order,
    // hence row_of below.
    assoc_model m = build_model(table, ids, c.levels ? "arm" : "group", c.levels, c.covariates, c.pairs ? "pair" : "");
    if (c.pairs) use_correlation(m, 0.4, "pair");
    // Number of trait columns: 1 for case/ctrl, 2 for three levels.
    const std::size_t width = static_cast<std::size_t>(m.trait.width());
    // Each level gets its value from the index of its name among the model's levels. For group,
    // "case" sorts first, so case gets 0.3 and ctrl 0.5 (or -4.2 and 3.1).
    for (const std::vector<double>& at_level : {std::vector<double>{0.3, 0.5, 0.45}, std::vector<double>{-4.2, 3.1, 0.7}}) {
      SCOPED_TRACE(std::string(c.name) + (at_level[0] < 0 ? ", M-values" : ", fractions"));
      std::vector<double> y(static_cast<std::size_t>(c.n));
      for (int i = 0; i < c.n; ++i) {
        const std::string level = c.levels ? std::string(1, "abc"[i % 3]) : i % 2 ? "case" : "ctrl";
        const std::size_t k = static_cast<std::size_t>(
            std::find(m.trait.levels.begin(), m.trait.levels.end(), level) - m.trait.levels.begin());
        // row_of maps sample i to its model row, so y is laid out as the model expects.
        y[static_cast<std::size_t>(m.row_of[static_cast<std::size_t>(i)])] = at_level[k];
      }
      // Works on a copy, so whitening for pairs never touches y, which is nudged and refitted
      // later.
      auto fit = [&m, width](std::vector<double> v, bool moderated, std::vector<double>& estimates) {
        std::vector<double> sums;
        if (m.whitened) whiten(m.white, m.groups, v.data(), sums);
        fit_scratch scratch;
        block_result r;
        estimates.assign(width, 0.0);
        fit_block(m, v, moderated, scratch, r, estimates.data());
        return r;
      };
      {  // the rounding stays below n eps |y| / 3, some 200 times below the bound
        std::vector<double> v = y, sums, coef(static_cast<std::size_t>(m.d.p));
        if (m.whitened) whiten(m.white, m.groups, v.data(), sums);
        double rss = 0.0, sum_squares = 0.0;
        qr_solve(m.f, v.data(), coef.data(), rss);
        for (double e : v) sum_squares += e * e;
        // For 10,000 samples this is about 10000 × 2.2e-16 / 3 ≈ 7.4e-13. The rss may be at most
        // its square times the sum of squares.
        const double rounding = c.n * std::numeric_limits<double>::epsilon() / 3.0;
        EXPECT_LE(rss, rounding * rounding * sum_squares);
      }
      std::vector<double> estimates;
      // Without moderation, an exact fit counts as nothing to test.
      EXPECT_EQ(fit(y, false, estimates).outcome, block_outcome::no_variation);
      // Moderated, the same data are tested with a residual variance of exactly 0.
      const block_result kept = fit(y, true, estimates);
      EXPECT_EQ(kept.outcome, block_outcome::tested);
      EXPECT_EQ(kept.s2, 0.0);
      for (std::size_t k = 0; k < width; ++k)
        EXPECT_NEAR(estimates[k], at_level[k + 1] - at_level[0], 1e-12) << "level " << k + 1;
      // A 1e-7 change in one row leaves a true residual far above rounding, and the block must
      // then be tested.
      y[static_cast<std::size_t>(c.n / 2)] += 1e-7;
      const block_result nudged = fit(y, false, estimates);
      EXPECT_EQ(nudged.outcome, block_outcome::tested);
      EXPECT_GT(nudged.s2, 0.0);
      EXPECT_FALSE(std::isnan(nudged.p));
    }
  }
}

// Traits that are two numbers go by value, whatever their spelling, two
// words by byte order; the third sample has the first one's value, spelt
// as given.
TEST(AssocTrait, CodingOfTwoValues) {
  // Expected reference level per case. 9 before 10 by value. "case" before "ctrl" and "Male"
  // before "female" by byte order. 1.0 and 1 are one level, spelt as first given.
  struct {
    const char* a;
    const char* b;
    const char* a_again;
    const char* zero;
  } cases[] = {{"9", "10", "9", "9"},           {"10", "9", "10", "9"},     {"ctrl", "case", "ctrl", "case"},
               {"Male", "female", "Male", "Male"}, {"1", "3", "1.0", "1"},  {"3.0", "1", "3", "1"},
               {"10.0", "9.00", "1e1", "9.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + ", " + c.b + ", " + c.a_again);
    sample_table t =
        parse_sample_table(std::string("id,x\n1,") + c.a + "\n2," + c.b + "\n3," + c.a_again + "\n", "t");
    trait_coding coding;
    // Rows 0, 1 and 2 of the table, without --categorical-trait.
    std::vector<double> x = code_trait(t, {0, 1, 2}, "x", false, coding);
    ASSERT_EQ(coding.kind, trait_kind::two_level);
    EXPECT_EQ(coding.levels[0], c.zero);
    // The first and third samples share a level, coded 0 if the reference spelling is theirs. In
    // "3.0", "1", "3" the reference is "1", so they get 1.
    const double first = c.zero == std::string(c.a) || c.zero == std::string(c.a_again) ? 0.0 : 1.0;
    EXPECT_EQ(x, (std::vector<double>{first, 1.0 - first, first}));
  }
}

// Levels: texts in byte order, numeric codes (with --categorical-trait) by
// value, spellings of one number one level; an indicator column per level
// but the reference.
TEST(AssocTrait, CodingOfLevels) {
  // The reference level is the first of levels and gets no column.
  struct {
    std::vector<const char*> values;
    bool categorical;
    std::vector<std::string> levels;
  } cases[] = {
      {{"mid", "high", "low", "mid"}, false, {"high", "low", "mid"}},
      {{"10", "9", "2", "10"}, true, {"2", "9", "10"}},
      {{"2", "1", "1.0", "2"}, true, {"1", "2"}},
      {{"b", "a", "b", "a"}, true, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::string text = "id,x\n";
    std::vector<int> rows;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      text += std::to_string(i) + "," + c.values[i] + "\n", rows.push_back(static_cast<int>(i));
    sample_table t = parse_sample_table(text, "t");
    trait_coding coding;
    std::vector<double> x = code_trait(t, rows, "x", c.categorical, coding);
    ASSERT_EQ(coding.kind, trait_kind::levels) << c.levels[0];
    EXPECT_EQ(coding.levels, c.levels);
    // Indicators are stored column by column: level k's column starts at (k - 1) × rows.
    ASSERT_EQ(x.size(), rows.size() * (c.levels.size() - 1));
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t k = 1; k < c.levels.size(); ++k) {
        double v = 0, want = 0;
        // Categorical values that both parse as numbers compare by value, so "1.0" matches level
        // "1". Anything else compares as text, as "b" and "a" do.
        const bool same = c.categorical && strict_double(c.values[i], v) && strict_double(c.levels[k], want)
                              ? v == want
                              : c.values[i] == c.levels[k];
        EXPECT_EQ(x[(k - 1) * rows.size() + i], same ? 1.0 : 0.0) << c.values[i] << " as " << c.levels[k];
      }
  }
}

TEST(AssocFdr, BenjaminiHochbergAsPAdjust) {
  const double nan = std::nan("");
  // The NaN is kept in place but not counted. With five p values, the sorted 0.005, 0.01, 0.03,
  // 0.04, 0.04 give 0.025, 0.025, 0.05, 0.05 and 0.04. A running minimum from the top then turns
  // the 0.05s into 0.04.
  std::vector<double> q = bh_fdr({0.01, 0.04, 0.03, 0.005, nan, 0.04});
  // R: p.adjust(c(0.01, 0.04, 0.03, 0.005, NA, 0.04), "BH")
  std::vector<double> want{0.025, 0.04, 0.04, 0.025, nan, 0.04};
  ASSERT_EQ(q.size(), want.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(q[i]));
      continue;
    }
    EXPECT_DOUBLE_EQ(q[i], want[i]) << i;
  }
  // 0.9 × 2 / 1 = 1.8 is lowered to 0.95 × 2 / 2 = 0.95 by the running minimum from the top.
  EXPECT_EQ(bh_fdr({0.9, 0.95}), (std::vector<double>{0.95, 0.95}));
}

TEST(AssocFdr, GenomicInflation) {
  // p = 0.5 stands for the median chi-square(1): lambda 1. Uniform p over
  // many blocks comes close to 1; halving every p inflates it.
  EXPECT_NEAR(genomic_lambda({0.5}), 1.0, 1e-5);
  std::vector<double> uniform, halved;
  for (int i = 0; i < 1001; ++i) uniform.push_back((i + 0.5) / 1001), halved.push_back(uniform.back() / 2);
  EXPECT_NEAR(genomic_lambda(uniform), 1.0, 1e-5);
  EXPECT_GT(genomic_lambda(halved), 1.5);
  EXPECT_NEAR(genomic_lambda({0.5, 0.5, std::nan("")}), 1.0, 1e-5);
  // Extreme p values only shift the order: the median of 0, 4.9e-324, 0.5, 1 and 1 is still 0.5,
  // so lambda stays 1.
  EXPECT_NEAR(genomic_lambda({0.5, 4.9e-324, 0.0, 1.0, 1.0}), 1.0, 1e-5);
  // With no p values there is no median.
  EXPECT_TRUE(std::isnan(genomic_lambda({})));
}

TEST(AssocNumbers, MValuesAndPValues) {
  EXPECT_DOUBLE_EQ(m_value(0.5), 0.0);
  // log2(0.8 / 0.2) = log2 4 = 2.
  EXPECT_DOUBLE_EQ(m_value(0.8), 2.0);
  // Values at or beyond the ends are clamped to [1e-6, 1 - 1e-6].
  EXPECT_EQ(m_value(1.0), m_value(1.0 - 1e-6));
  EXPECT_EQ(m_value(-0.2), m_value(1e-6));
  EXPECT_DOUBLE_EQ(two_sided_p(0.0, 10), 1.0);
  EXPECT_NEAR(two_sided_p(2.228138851986, 10), 0.05, 1e-10);  // R: qt(0.975, 10)
  // An infinite t gives p exactly 0, and a NaN t gives NaN rather than any number.
  EXPECT_EQ(two_sided_p(INFINITY, 10), 0.0);
  EXPECT_TRUE(std::isnan(two_sided_p(NAN, 10)));
}

TEST(AssocOptions, UsageErrors) {
  // The four required paths come first, so each case fails only on what it adds.
  const std::vector<std::string> files = {"--means", "m", "--blocks", "b", "--phenotypes", "p", "--out", "o"};
  struct Case {
    std::vector<std::string> extra;
    const char* error;
  } cases[] = {
      {{"--trait", "x", "--colour", "red"}, "unknown option \"--colour\""},
      {{"--trait"}, "--trait needs a value"},
      {{"--trait", "x", "--min-sites", "2x"}, "--min-sites takes a whole number, not \"2x\""},
      {{"--trait", "x", "--covariates", "age,,sex"},
       "--covariates takes column names separated by commas, not \"age,,sex\""},
      {{"--trait", "x", "--covariates", "age,x"}, "the trait \"x\" is also named as a covariate"},
      {{"--trait", "x", "--covariates", "age,sex,age"}, "--covariates names \"age\" twice"},
      // A second value would silently win over the first.
      {{"--trait", "x", "--covariates", "age", "--covariates", "sex"}, "--covariates is given twice"},
      {{"--trait", "x", "--trait", "y"}, "--trait is given twice"},
      {{"--trait", "x", "--out", "p"}, "--out is given twice"},
      {{"--trait", "x", "--m-values", "--min-sites", "2", "--m-values"}, "--m-values is given twice"},
      {{"--trait", "x", "--min-sites", "2", "--min-sites", "3"}, "--min-sites is given twice"},
      {{"--trait", "x", "--ebayes", "--ebayes"}, "--ebayes is given twice"},
      {{"--trait", "x", "--categorical-trait", "--ebayes", "--categorical-trait"},
       "--categorical-trait is given twice"},
      {{"--trait", "x", "--block-by", "s", "--correlation", "1"},
       "--correlation takes a number between -1 and 1, both excluded, not \"1\""},
      {{"--trait", "x", "--block-by", "s", "--correlation", "-1.5"},
       "--correlation takes a number between -1 and 1, both excluded, not \"-1.5\""},
      {{"--trait", "x", "--correlation", "0.3"},
       "--correlation needs --block-by: the column whose groups it is the correlation within"},
      {{"--trait", "x", "--block-by", "x"}, "the trait \"x\" is also named as --block-by"},
      {{"--trait", "x", "--permutations", "0"}, "--permutations takes a whole number from 1 to 1000000, not \"0\""},
      {{"--trait", "x", "--permutations", "10", "--permutation-file", "f"},
       "--permutations and --permutation-file exclude each other: permutations are drawn or read"},
      {{"--trait", "x", "--seed", "3"}, "--seed needs --permutations: it seeds the permutations drawn"},
      {{"--trait", "x", "--permutation-summary", "s"}, "--permutation-summary needs --permutations or --permutation-file"},
      {{"--trait", "x", "--permutations", "10", "--ebayes"},
       "permutations and --ebayes cannot be combined yet: the moderated statistics rest on a prior of every block that "
       "each permutation would change"},
      {{"--trait", "x", "--permutation-file", "f", "--block-by", "s"},
       "permutations and --block-by cannot be combined yet: samples of one group cannot be exchanged freely"},
      {{"--trait", "x", "--block-by", "age", "--covariates", "sex,age"},
       "--block-by \"age\" is also named as a covariate: the design would tell every group apart already, leaving "
       "nothing for a correlation within them"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cpgblocks-assoc"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::vector<char*> argv;
    // argv points into args, which must outlive the parse.
    for (std::string& a : args) argv.push_back(a.data());
    assoc_options o;
    std::string error;
    EXPECT_EQ(parse_assoc_options(static_cast<int>(argv.size()), argv.data(), o, error), options_status::error)
        << c.error;
    // The message must match exactly, not just contain the text.
    EXPECT_EQ(error, c.error);
  }
}

TEST(AssocProgram, FailsWithItsNameAndStatusOne) {
  scratch_dir dir;
  // The means file is missing too, yet the expected first complaint names the phenotype file.
  run_result r = run_program(CPGBLOCKS_ASSOC_BINARY, {"--means", "nowhere.tsv", "--blocks", "b.csv", "--phenotypes",
                                                      "p.csv", "--trait", "x", "--out", "o.tsv"},
                             dir.path, {});
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 tests that stderr starts with the program name and this message.
  EXPECT_EQ(r.err.rfind("cpgblocks-assoc: \"p.csv\": cannot be opened", 0), 0u) << r.err;
  // A usage error: the reason, the synopsis and where the rest is, not the
  // whole help that would bury the reason.
  r = run_program(CPGBLOCKS_ASSOC_BINARY, {"--trait", "x"}, dir.path, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("cpgblocks-assoc: --means is required\nUsage: cpgblocks-assoc --means", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n                       --out associations.tsv.gz\ncpgblocks-assoc --help describes every option"),
            std::string::npos)
      << r.err;
  // The usage text stays short: the reason, the synopsis and the pointer to --help fit in 8 lines.
  EXPECT_LE(split_lines(r.err).size(), 8u) << r.err;
}

}  // namespace
}  // namespace cpg::test
