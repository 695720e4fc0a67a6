// The moderated and F statistics against limma itself: fixtures that
// tests/stats/make_limma_fixtures.R made with limma 3.54 (see there for
// their layout), read back to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "stats/design.h"
#include "stats/distributions.h"
#include "stats/ebayes.h"
#include "stats/f_test.h"
#include "stats/least_squares.h"
#include "stats/limma_fixtures.h"
#include "test_support.h"

namespace cpg {
namespace {

using namespace limma_fixtures;

struct study {
  std::map<std::string, std::string> limma;  // limma.tsv: key -> value
  design d;
  std::vector<std::vector<double>> means;    // per block, per sample
  std::vector<std::map<std::string, std::string>> expected;
  std::vector<std::string> labels;           // the tested coefficients' labels
  int first = 0, count = 0;
};

study read_study(const std::string& name) {
  study s;
  const std::string dir = limma_dir + name + "/";
  s.limma = read_keys(dir + "limma.tsv");
  s.first = std::stoi(s.limma.at("first"));
  s.count = std::stoi(s.limma.at("count"));
  for (std::size_t at = 0;;) {
    const std::string& levels = s.limma.at("levels");
    std::size_t comma = levels.find(',', at);
    s.labels.push_back(levels.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  s.d = read_design(dir + "design.tsv");
  const std::vector<std::string> lines = test::split_lines(test::read_file(dir + "means.tsv"));
  for (std::size_t i = 1; i < lines.size(); ++i) s.means.push_back(numbers(split_tabs(lines[i]), 1));
  s.expected = read_table(dir + "expected.tsv");
  return s;
}

// Every block of a study fitted, the prior fitted over all of them, and each
// block's ordinary and moderated statistics against limma's.
void check_study(const std::string& name) {
  SCOPED_TRACE(name);
  study s = read_study(name);
  ASSERT_EQ(s.means.size(), s.expected.size());
  ASSERT_EQ(std::stoul(s.limma.at("blocks")), s.means.size());
  qr_factor f;
  int which = 0;
  ASSERT_TRUE(factor_qr(s.d, f, which));
  const double df = s.d.n - s.d.p;
  const std::vector<double> v = unscaled_variances(f);
  coefficient_test ft;
  ASSERT_TRUE(prepare_coefficient_test(f, s.first, s.count, ft));

  std::vector<std::vector<double>> coef(s.means.size(), std::vector<double>(static_cast<std::size_t>(s.d.p)));
  std::vector<double> s2(s.means.size());
  for (std::size_t b = 0; b < s.means.size(); ++b) {
    ASSERT_EQ(s.means[b].size(), static_cast<std::size_t>(s.d.n));
    double rss = 0.0;
    qr_solve(f, s.means[b].data(), coef[b].data(), rss);
    s2[b] = rss / df;
  }
  const variance_prior prior = fit_variance_prior(s2, df);
  EXPECT_TRUE(close(prior.d0, number(s.limma.at("d0")))) << "d0";
  EXPECT_TRUE(close(prior.s0_squared, number(s.limma.at("s0sq")))) << "s0^2";
  EXPECT_EQ(prior.pooled_df, number(s.limma.at("df_pooled")));
  EXPECT_TRUE(close(moderated_f_df(df, prior), number(s.limma.at("mod_F_df2"))));

  const bool one = s.count == 1;
  for (std::size_t b = 0; b < s.means.size(); ++b) {
    const std::map<std::string, std::string>& want = s.expected[b];
    SCOPED_TRACE(want.at("block"));
    EXPECT_EQ(df, number(want.at("df")));
    EXPECT_TRUE(close(s2[b], number(want.at("s2")))) << "s2";
    for (int j = 0; j < s.count; ++j) {
      const std::string& label = s.labels[static_cast<std::size_t>(j)];
      const std::size_t c = static_cast<std::size_t>(s.first + j);
      EXPECT_TRUE(close(coef[b][c], number(want.at("estimate_" + label)))) << "estimate of " << label;
      EXPECT_TRUE(close(v[c], number(want.at("v_" + label)))) << "unscaled variance of " << label;
    }
    const double post = moderated_variance(s2[b], df, prior);
    EXPECT_TRUE(close(post, number(want.at("s2_post")))) << "s2_post";
    EXPECT_TRUE(close(moderated_t_df(df, prior), number(want.at("df_total")))) << "df_total";
    if (one) {
      const double estimate = coef[b][static_cast<std::size_t>(s.first)];
      const double se = std::sqrt(v[static_cast<std::size_t>(s.first)]);
      const double t = estimate / (se * std::sqrt(s2[b])), mod_t = estimate / (se * std::sqrt(post));
      EXPECT_TRUE(close(t, number(want.at("t")))) << "t";
      EXPECT_TRUE(close(t_two_sided_p(t, df), number(want.at("p")))) << "p";
      EXPECT_TRUE(close(mod_t, number(want.at("mod_t")))) << "moderated t";
      EXPECT_TRUE(close(t_two_sided_p(mod_t, moderated_t_df(df, prior)), number(want.at("mod_p")))) << "moderated p";
    } else {
      const double q = f_numerator(ft, coef[b].data());
      EXPECT_TRUE(close(q / s2[b], number(want.at("F")))) << "F";
      EXPECT_TRUE(close(f_upper_p(q / s2[b], s.count, df), number(want.at("p")))) << "p";
      EXPECT_TRUE(close(q / post, number(want.at("mod_F")))) << "moderated F";
      EXPECT_TRUE(close(f_upper_p(q / post, s.count, moderated_f_df(df, prior)), number(want.at("mod_p"))))
          << "moderated p";
    }
  }
}

TEST(Limma, TwoLevelAndNumericTraits) {
  check_study("two_level");
  check_study("numeric");
}

TEST(Limma, TraitsOfSeveralLevels) {
  check_study("three_level");
  check_study("codes");
}

// d0 infinite (every moderated variance is s0^2, the t's df the pooled df,
// the F's p chi-square) and d0 above a million (the t's df capped, the F's p
// chi-square although d0 is finite). That d0 rests on evar = 1.5e-6, the
// difference of two numbers near 0.05, so the last bits of the residual
// variances move it by about 1e-10: limma and we agree to that, not better.
TEST(Limma, PriorsWithoutSpread) {
  check_study("no_prior");
  check_study("no_prior_two_level");
  check_study("large_prior");
}

// squeeze.tsv: blank-line separated cases of key<TAB>values lines.
std::vector<std::map<std::string, std::vector<double>>> read_squeeze_cases(std::vector<std::string>& names) {
  std::vector<std::map<std::string, std::vector<double>>> cases;
  for (const std::string& line : test::split_lines(test::read_file(limma_dir + "squeeze.tsv"))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split_tabs(line);
    if (f[0] == "case") {
      names.push_back(f.at(1));
      cases.emplace_back();
    } else {
      cases.back()[f[0]] = numbers(f, 1);
    }
  }
  return cases;
}

// squeezeVar on variances that are zero, mostly zero, missing, infinite,
// without residual df, of uneven df, too few, or too alike to spread.
TEST(Limma, VariancePriorEdgeCases) {
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::vector<double>>> cases = read_squeeze_cases(names);
  std::size_t seen = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(names[k]);
    std::map<std::string, std::vector<double>>& c = cases[k];
    if (names[k] == "trigamma_inverse") {
      for (std::size_t i = 0; i < c.at("x").size(); ++i)
        EXPECT_TRUE(close(trigamma_inverse(c.at("x")[i]), c.at("y")[i])) << "trigammaInverse(" << c.at("x")[i] << ")";
      continue;
    }
    ++seen;
    const std::vector<double>& s2 = c.at("s2");
    const std::vector<double>& df = c.at("df");
    variance_prior prior = fit_variance_prior(s2, df);
    EXPECT_TRUE(close(prior.d0, c.at("d0").at(0))) << "d0";
    EXPECT_TRUE(close(prior.s0_squared, c.at("s0sq").at(0))) << "s0^2";
    for (std::size_t i = 0; i < s2.size(); ++i)
      EXPECT_TRUE(close(moderated_variance(s2[i], df[i], prior), c.at("s2_post").at(i))) << "s2_post " << i + 1;
  }
  EXPECT_EQ(seen, 10u);

  // What the caller is told: the blocks the prior rests on and the offsets.
  std::vector<double> s2 = {0.0, 0.02, 0.01, 0.0, 0.03, std::nan(""), 0.04};
  variance_prior some = fit_variance_prior(s2, 5.0);
  EXPECT_EQ(some.used, 6u);
  EXPECT_EQ(some.zero_variances, 2u);
  EXPECT_FALSE(some.median_zero);
  EXPECT_EQ(some.pooled_df, 35.0);
  variance_prior most = fit_variance_prior(std::vector<double>{0.0, 0.0, 0.01}, 5.0);
  EXPECT_TRUE(most.median_zero);
  EXPECT_EQ(most.zero_variances, 2u);
}

// p of t and F at the edges, and limma's switch to chi-square past 1e6.
TEST(Limma, TailProbabilities) {
  EXPECT_TRUE(std::isnan(t_two_sided_p(std::nan(""), 5)));
  EXPECT_TRUE(std::isnan(t_two_sided_p(1.0, 0)));
  EXPECT_EQ(t_two_sided_p(INFINITY, 5), 0.0);
  EXPECT_EQ(t_two_sided_p(0.0, 5), 1.0);
  EXPECT_TRUE(close(t_two_sided_p(-1.959963984540054, INFINITY), 0.05));
  EXPECT_TRUE(close(t_two_sided_p(2.0, 1.0), 1.0 - 2.0 * std::atan(2.0) / std::numbers::pi));  // Cauchy
  EXPECT_TRUE(std::isnan(f_upper_p(std::nan(""), 2, 10)));
  EXPECT_EQ(f_upper_p(INFINITY, 2, 10), 0.0);
  EXPECT_EQ(f_upper_p(0.0, 2, 10), 1.0);
  // F(2, df2) has the upper tail (1 + 2F/df2)^(-df2/2); chi-square(2) exp(-F).
  EXPECT_TRUE(close(f_upper_p(3.0, 2, 10), std::pow(1.0 + 0.6, -5.0)));
  EXPECT_TRUE(close(f_upper_p(3.0, 2, 1e6), std::pow(1.0 + 6e-6, -5e5)));
  EXPECT_TRUE(close(f_upper_p(3.0, 2, 1e6 + 1), std::exp(-3.0)));
  EXPECT_TRUE(close(f_upper_p(3.0, 2, INFINITY), std::exp(-3.0)));
}

// The block of (X'X)^-1 and its F agree with the straightforward route: the
// drop in residual sum of squares when the tested columns leave the model.
TEST(Limma, FIsTheDropInResidualsOfNestedModels) {
  study s = read_study("codes");
  qr_factor full;
  int which = 0;
  ASSERT_TRUE(factor_qr(s.d, full, which));
  design reduced = s.d;
  reduced.x.erase(reduced.x.begin() + s.first * s.d.n, reduced.x.begin() + (s.first + s.count) * s.d.n);
  reduced.p -= s.count;
  qr_factor part;
  ASSERT_TRUE(factor_qr(reduced, part, which));
  coefficient_test ft;
  ASSERT_TRUE(prepare_coefficient_test(full, s.first, s.count, ft));
  const std::vector<double> cov = unscaled_covariance(full);
  const std::vector<double> var = unscaled_variances(full);
  for (int j = 0; j < s.d.p; ++j) {
    EXPECT_EQ(cov[static_cast<std::size_t>(j * s.d.p + j)], var[static_cast<std::size_t>(j)]);
    for (int l = 0; l < s.d.p; ++l)
      EXPECT_EQ(cov[static_cast<std::size_t>(j * s.d.p + l)], cov[static_cast<std::size_t>(l * s.d.p + j)]);
  }
  std::vector<double> coef(static_cast<std::size_t>(s.d.p)), coef_part(static_cast<std::size_t>(reduced.p));
  for (const std::vector<double>& y : s.means) {
    double rss = 0.0, rss_part = 0.0;
    qr_solve(full, y.data(), coef.data(), rss);
    qr_solve(part, y.data(), coef_part.data(), rss_part);
    const double want = (rss_part - rss) / s.count;
    EXPECT_NEAR(f_numerator(ft, coef.data()), want, 1e-10 * want);
  }
}

}  // namespace
}  // namespace cpg
