// The read-count model of a block against DSS itself: fixtures that
// tests/stats/make_dss_fixtures.R made with DSS 2.46 (see there for their
// layout), read back to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "stats/design.h"
#include "stats/dss_fit.h"
#include "stats/limma_fixtures.h"
#include "test_support.h"

namespace cpg {
namespace {

using limma_fixtures::close;
using limma_fixtures::number;
using limma_fixtures::numbers;
using limma_fixtures::read_design;
using limma_fixtures::read_keys;
using limma_fixtures::read_table;
using limma_fixtures::split_tabs;

const std::string dss_dir = std::string(CPGBLOCKS_FIXTURES) + "/dss/";

struct study {
  std::map<std::string, std::string> keys;  // dss.tsv
  design d;
  dss_test_columns t;
  std::vector<std::vector<double>> meth, total;  // per block, per sample
  std::vector<std::map<std::string, std::string>> expected;
};

std::vector<std::vector<double>> read_counts(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::vector<std::string> lines = test::split_lines(test::read_file(path));
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) rows.push_back(numbers(split_tabs(lines[i]), 1));
  return rows;
}

study read_study(const std::string& name) {
  study s;
  const std::string dir = dss_dir + name + "/";
  s.keys = read_keys(dir + "dss.tsv");
  s.t.first = std::stoi(s.keys.at("first"));
  s.t.count = std::stoi(s.keys.at("count"));
  s.d = read_design(dir + "design.tsv");
  s.meth = read_counts(dir + "meth.tsv");
  s.total = read_counts(dir + "total.tsv");
  s.expected = read_table(dir + "expected.tsv");
  EXPECT_EQ(s.meth.size(), s.expected.size());
  EXPECT_EQ(s.total.size(), s.expected.size());
  EXPECT_EQ(std::stoul(s.keys.at("blocks")), s.expected.size());
  return s;
}

double field(const std::map<std::string, std::string>& row, const std::string& key) { return number(row.at(key)); }

// b' C^-1 b of the tested coefficients, by Gauss-Jordan elimination in long
// double on the fitted covariance: another way to the Wald chi-square than
// the Cholesky factor dss_fit uses.
long double plain_wald(const dss_result& r, int p, int first, int k) {
  std::vector<long double> m(static_cast<std::size_t>(k * (k + 1)));
  auto at = [&](int i, int j) -> long double& { return m[static_cast<std::size_t>(i * (k + 1) + j)]; };
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) at(i, j) = r.cov[static_cast<std::size_t>((first + j) * p + first + i)];
    at(i, k) = r.coef[static_cast<std::size_t>(first + i)];
  }
  for (int c = 0; c < k; ++c) {
    const long double pivot = at(c, c);
    for (int j = c; j <= k; ++j) at(c, j) /= pivot;
    for (int i = 0; i < k; ++i)
      if (i != c) {
        const long double f = at(i, c);
        for (int j = c; j <= k; ++j) at(i, j) -= f * at(c, j);
      }
  }
  long double w = 0.0L;
  for (int i = 0; i < k; ++i) w += static_cast<long double>(r.coef[static_cast<std::size_t>(first + i)]) * at(i, k);
  return w;
}

// Every block of a study fitted and compared with DSS: whether it was
// fitted at all, phi, every coefficient and entry of the covariance, and
// the test of the trait's columns.
void check_study(const std::string& name) {
  SCOPED_TRACE(name);
  const study s = read_study(name);
  ASSERT_TRUE(dss_design_usable(s.d));
  const int p = s.d.p;
  dss_scratch scratch;
  dss_result r;
  int fitted = 0, low = 0, high = 0;
  for (std::size_t b = 0; b < s.expected.size(); ++b) {
    const auto& e = s.expected[b];
    const std::string& kind = e.at("kind");
    SCOPED_TRACE(e.at("block") + " (" + kind + ")");
    ASSERT_EQ(s.meth[b].size(), static_cast<std::size_t>(s.d.n));
    dss_fit_block(s.d, s.t, s.meth[b].data(), s.total[b].data(), scratch, r);
    ASSERT_EQ(r.tested, e.at("tested") == "1");
    int covered = 0;
    for (double n : s.total[b]) covered += n > 0.0;
    EXPECT_EQ(r.n_used, covered);
    if (!r.tested) {
      // DSS says only NA; the kinds say why,
      EXPECT_EQ(r.why, kind == "few" ? dss_skip::too_few_samples : dss_skip::rank_deficient);
      // and nothing of the fitted block before it is left to be reported.
      EXPECT_TRUE(std::isnan(r.phi) && std::isnan(r.chisq) && std::isnan(r.p));
      continue;
    }
    ++fitted;
    EXPECT_EQ(r.why, dss_skip::none);
    // At a bound phi is the bound itself, as DSS holds it.
    const double phi = field(e, "phi");
    if (phi == 0.001 || phi == 0.999) {
      EXPECT_EQ(r.phi, phi);
      low += phi == 0.001;
      high += phi == 0.999;
    } else {
      EXPECT_TRUE(close(r.phi, phi)) << "phi";
    }
    for (int j = 0; j < p; ++j) EXPECT_TRUE(close(r.coef[static_cast<std::size_t>(j)], field(e, "beta_" + std::to_string(j)))) << "beta_" << j;
    for (int k = 0; k < p; ++k)
      for (int j = 0; j < p; ++j) {
        const std::string key = "var_" + std::to_string(j) + "_" + std::to_string(k);
        EXPECT_TRUE(close(r.cov[static_cast<std::size_t>(k * p + j)], field(e, key))) << key;
      }
    const double stat = field(e, "stat"), pvals = field(e, "pvals");
    ASSERT_EQ(r.df, s.t.count);
    if (s.t.count == 1) {
      const double v = field(e, "var_" + std::to_string(s.t.first) + "_" + std::to_string(s.t.first));
      EXPECT_TRUE(close(r.se, std::sqrt(v))) << "se";
      EXPECT_TRUE(close(r.z, stat)) << "z";
      EXPECT_TRUE(close(r.p, pvals)) << "p";
      EXPECT_EQ(r.chisq, r.z * r.z);
    } else {
      // DSS's term test reports sqrt(W / k) and refers it to N(0, 1); ours is
      // W itself on k degrees of freedom. W against DSS's, and against a
      // plain long double solve of the same fit; the p of a chi-square on 2
      // degrees of freedom is exp(-W / 2), which Boost does not use.
      EXPECT_TRUE(close(r.chisq, stat * stat * s.t.count)) << "chi-square from DSS's stat";
      const long double w = plain_wald(r, p, s.t.first, s.t.count);
      EXPECT_LE(std::fabs(static_cast<long double>(r.chisq) - w), 1e-12L * w) << "chi-square";
      if (s.t.count == 2) {
        const double want = std::exp(-r.chisq / 2.0);
        EXPECT_LE(std::fabs(r.p - want), 1e-13 * want) << "p";
      }
    }
  }
  // The fixture shows what it was made to show.
  EXPECT_GE(fitted, 30);
  EXPECT_GE(low, 1);
  EXPECT_GE(high, 1);
}

TEST(DssFit, TwoLevelTraitWithNumericCovariateAsDss) { check_study("two_level"); }
TEST(DssFit, NumericTraitAsDss) { check_study("numeric"); }
TEST(DssFit, TraitOfThreeLevelsByItsWaldChiSquare) { check_study("levels"); }

// One scratch carried from block to block in any order gives the same
// bytes as a fresh one: nothing of a block (its covered rows, its buffers'
// sizes) leaks into the next. Blocks that lost samples sit between full ones
// in the fixture, so each order resizes the buffers both ways.
TEST(DssFit, ScratchCarriesNothingFromBlockToBlock) {
  const study s = read_study("levels");
  const std::size_t blocks = s.expected.size(), p = static_cast<std::size_t>(s.d.p);
  auto bytes = [&](const dss_result& r) {
    std::vector<double> v = r.coef;
    v.insert(v.end(), r.cov.begin(), r.cov.end());
    v.insert(v.end(), {r.phi, r.chisq, r.p, static_cast<double>(r.tested), static_cast<double>(r.n_used)});
    return v;
  };
  std::vector<std::vector<double>> fresh(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    dss_scratch scratch;
    dss_result r;
    dss_fit_block(s.d, s.t, s.meth[b].data(), s.total[b].data(), scratch, r);
    fresh[b] = r.tested ? bytes(r) : std::vector<double>{static_cast<double>(r.why)};
  }
  dss_scratch scratch;
  dss_result r;
  for (std::size_t k = 0; k < 2 * blocks; ++k) {
    const std::size_t b = k < blocks ? blocks - 1 - k : (k * 7) % blocks;
    dss_fit_block(s.d, s.t, s.meth[b].data(), s.total[b].data(), scratch, r);
    const std::vector<double> got = r.tested ? bytes(r) : std::vector<double>{static_cast<double>(r.why)};
    ASSERT_EQ(got.size(), fresh[b].size()) << "block " << b;
    EXPECT_EQ(std::memcmp(got.data(), fresh[b].data(), got.size() * sizeof(double)), 0) << "block " << b;
  }
  EXPECT_EQ(p * p, r.cov.size());
}

// Every result of every block as hexadecimal floats: the exact bytes.
std::string result_bytes(const study& s) {
  std::string text;
  dss_scratch scratch;
  dss_result r;
  char buf[64];
  auto put = [&](double v) {
    std::snprintf(buf, sizeof buf, "\t%a", v);
    text += buf;
  };
  for (std::size_t b = 0; b < s.expected.size(); ++b) {
    dss_fit_block(s.d, s.t, s.meth[b].data(), s.total[b].data(), scratch, r);
    std::snprintf(buf, sizeof buf, "\t%d\t%d\t%d", r.tested ? 1 : 0, static_cast<int>(r.why), r.n_used);
    text += s.expected[b].at("block");
    text += buf;
    if (r.tested) {
      put(r.phi);
      for (double v : r.coef) put(v);
      for (double v : r.cov) put(v);
      for (double v : {r.se, r.z, r.chisq, r.p}) put(v);
    }
    text += "\n";
  }
  return text;
}

// The results are the bytes committed in bytes.txt beside each study, which
// x86 made: the aarch64 preset runs this under qemu, so that a machine whose
// square roots, arcsines or normal and chi-square tails round otherwise is
// found. After a deliberate change, write them anew with
//   CPGBLOCKS_WRITE_DSS_BYTES=1 build/release/tests/cpgblocks_tests --gtest_filter=DssFit.*Bytes*
// (the DSS comparisons above must pass first).
TEST(DssFit, ResultsAreTheCommittedBytes) {
  for (const std::string name : {"two_level", "numeric", "levels"}) {
    SCOPED_TRACE(name);
    const std::string got = result_bytes(read_study(name)), path = dss_dir + name + "/bytes.txt";
    if (std::getenv("CPGBLOCKS_WRITE_DSS_BYTES")) test::write_file(path, got);
    const std::vector<std::string> want_lines = test::split_lines(test::read_file(path)),
                                   got_lines = test::split_lines(got);
    ASSERT_EQ(got_lines.size(), want_lines.size());
    for (std::size_t i = 0; i < got_lines.size(); ++i) EXPECT_EQ(got_lines[i], want_lines[i]);
  }
}

// Designs DSS refuses before any block: no more than one row beyond the
// columns, and dependent columns; the bound on the singular values is
// DSS's absolute 1e-8, so a column of tiny but independent values passes.
TEST(DssFit, DesignsDssWouldNotFit) {
  auto make = [](int n, std::vector<std::vector<double>> cols) {
    design d;
    d.n = n;
    d.p = static_cast<int>(cols.size());
    for (const auto& c : cols) d.x.insert(d.x.end(), c.begin(), c.end());
    return d;
  };
  const std::vector<double> one(5, 1.0), x{1, 2, 3, 4, 5};
  EXPECT_TRUE(dss_design_usable(make(5, {one, x})));
  EXPECT_FALSE(dss_design_usable(make(3, {{1, 1, 1}, {1, 2, 3}})));  // n = p + 1
  EXPECT_FALSE(dss_design_usable(make(5, {one, x, {2, 4, 6, 8, 10}})));
  EXPECT_FALSE(dss_design_usable(make(5, {one, x, {0, 0, 0, 0, 0}})));
  EXPECT_TRUE(dss_design_usable(make(5, {one, {0, 1e-7, 0, 0, 0}})));
  EXPECT_FALSE(dss_design_usable(make(5, {one, {0, 1e-9, 0, 0, 0}})));
}

}  // namespace
}  // namespace cpg
