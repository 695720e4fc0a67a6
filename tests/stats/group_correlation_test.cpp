// The within-group correlation's algebra against the plain formulas: V built
// whole, its inverse and determinant by dense elimination, the REML
// deviance maximised by a fine search, the GLS fit by normal equations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stats/group_correlation.h"
#include "stats/least_squares.h"
#include "assoc/assoc_support.h"
#include "test_support.h"

namespace cpg {
namespace {

using matrix = std::vector<std::vector<double>>;

// Inverse and log determinant of a symmetric positive definite matrix, by
// Gauss-Jordan elimination in long double.
matrix inverse(const matrix& a, double& log_det) {
  const std::size_t n = a.size();
  // The matrix is augmented as [A | I]; once the left half is reduced to I, the right half holds
  // A^-1, which is read out below.
  std::vector<std::vector<long double>> m(n, std::vector<long double>(2 * n, 0.0L));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) m[i][j] = a[i][j];
    m[i][n + i] = 1.0L;
  }
  long double ld = 0.0L;
  // No rows are swapped, which needs A to be positive definite: each pivot is then positive, and
  // the pivots multiply to det A, so summing their logs before dividing gives the log determinant.
  for (std::size_t c = 0; c < n; ++c) {
    ld += std::log(m[c][c]);
    const long double d = m[c][c];
    for (auto& v : m[c]) v /= d;
    for (std::size_t r = 0; r < n; ++r)
      if (r != c) {
        const long double f = m[r][c];
        for (std::size_t k = 0; k < 2 * n; ++k) m[r][k] -= f * m[c][k];
      }
  }
  log_det = static_cast<double>(ld);
  matrix out(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) out[i][j] = static_cast<double>(m[i][n + j]);
  return out;
}

matrix covariance(double rho, const sample_groups& g) {
  const std::size_t n = g.group_of.size();
  matrix v(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) v[i][j] = i == j ? 1.0 : (g.group_of[i] == g.group_of[j] ? rho : 0.0);
  return v;
}

// The REML deviance written out: log|V| + log|X'V^-1 X| + (n - p) log(y'Py).
double plain_deviance(double rho, const design& d, const sample_groups& g, const std::vector<double>& y) {
  const std::size_t n = static_cast<std::size_t>(d.n), p = static_cast<std::size_t>(d.p);
  double log_v = 0.0, log_xvx = 0.0;
  const matrix vi = inverse(covariance(rho, g), log_v);
  // The design is column-major: entry (i, j) sits at j * n + i.
  auto x = [&](std::size_t i, std::size_t j) { return d.x[j * n + i]; };
  matrix xvx(p, std::vector<double>(p, 0.0));
  std::vector<double> xvy(p, 0.0);
  double yvy = 0.0;
  // One pass over all pairs of samples gathers y'V^-1 y, X'V^-1 y and X'V^-1 X together.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      yvy += y[i] * vi[i][k] * y[k];
      for (std::size_t a = 0; a < p; ++a) {
        xvy[a] += x(i, a) * vi[i][k] * y[k];
        for (std::size_t b = 0; b < p; ++b) xvx[a][b] += x(i, a) * vi[i][k] * x(k, b);
      }
    }
  const matrix inv = inverse(xvx, log_xvx);
  // Subtracting the fitted part leaves q = y'Py, the generalised residual sum of squares.
  double q = yvy;
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b) q -= xvy[a] * inv[a][b] * xvy[b];
  return log_v + log_xvx + static_cast<double>(n - p) * std::log(q);
}

struct grouped_study {
  design d;
  sample_groups g;
  std::vector<std::vector<double>> ys;
};

// Groups of 1 to 3 samples; an intercept, a trait varying within and
// between groups, and a covariate constant within a group.
grouped_study make_study() {
  grouped_study s;
  std::vector<std::string> labels;
  // Twelve groups with 24 samples in all, the largest of 3, which sets the lowest valid
  // correlation; the labels of a group are adjacent.
  const int sizes[] = {2, 3, 1, 2, 2, 3, 1, 2, 3, 2, 1, 2};
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < sizes[k]; ++j) labels.push_back("subject" + std::to_string(k));
  s.g = groups_of(labels);
  const int n = static_cast<int>(labels.size());
  s.d.n = n, s.d.p = 3;
  s.d.x.assign(static_cast<std::size_t>(3 * n), 1.0);
  test::lcg r{11};
  std::vector<double> level(12);
  for (double& l : level) l = r.uniform();
  for (int i = 0; i < n; ++i) {
    // The trait is 1 on every third sample, so with adjacent group members it changes both inside
    // groups and between them.
    s.d.x[static_cast<std::size_t>(n + i)] = (i % 3 == 0) ? 1.0 : 0.0;
    // The covariate is 40 plus 20 times the group's uniform draw, so it lies between 40 and 60 and
    // is equal across a group.
    s.d.x[static_cast<std::size_t>(2 * n + i)] = 40.0 + 20.0 * level[static_cast<std::size_t>(s.g.group_of[i])];
  }
  // Three responses, from no shared group effect to a mostly shared one: each sample takes
  // `within` of its group's draw u and 1 - within of its own noise.
  for (double within : {0.0, 0.5, 0.9}) {
    std::vector<double> u(12);
    for (double& v : u) v = r.uniform() - 0.5;
    std::vector<double> y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      y[static_cast<std::size_t>(i)] = 0.4 + 0.01 * s.d.x[static_cast<std::size_t>(2 * n + i)] * 0.1 +
                                       within * u[static_cast<std::size_t>(s.g.group_of[i])] +
                                       (1.0 - within) * (r.uniform() - 0.5);
    s.ys.push_back(y);
  }
  return s;
}

TEST(GroupCorrelation, GroupsInOrderOfFirstAppearance) {
  sample_groups g = groups_of({"b", "a", "b", "c", "a", "b"});
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(g.group_of, (std::vector<int>{0, 1, 0, 2, 1, 0}));
  EXPECT_EQ(g.size, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(g.largest, 3);
  // A group of m samples keeps V positive definite only for rho above -1/(m - 1), which is -0.5
  // for the largest group of 3; at 1, V is singular.
  EXPECT_TRUE(valid_correlation(-0.49, g));
  EXPECT_FALSE(valid_correlation(-0.5, g));
  EXPECT_FALSE(valid_correlation(1.0, g));
}

// The REML estimate of each response against the plain deviance's minimum,
// found by a fine golden-section search over the same bounds.
TEST(GroupCorrelation, RemlEstimateIsThePlainDeviancesMinimum) {
  grouped_study s = make_study();
  qr_factor f;
  int which = 0;
  ASSERT_TRUE(factor_qr(s.d, f, which));
  const reml_design r = prepare_reml(s.d, s.g);
  // With the largest group of 3 this is -1/2 + 0.01 = -0.49, the same value valid_correlation
  // accepts above.
  EXPECT_DOUBLE_EQ(r.lowest, 1.0 / (1.0 - 3.0) + 0.01);
  EXPECT_EQ(r.highest, 0.99);
  std::vector<double> scratch;
  for (const std::vector<double>& y : s.ys) {
    std::vector<double> e(y.size());
    // The estimator is given the residuals and their sum of squares from the ordinary, unweighted
    // fit.
    qr_residuals(f, y.data(), e.data());
    double rss = 0.0;
    for (double v : e) rss += v * v;
    const double got = reml_correlation(r, s.g, e.data(), rss, scratch);
    double a = r.lowest, b = r.highest;
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    // Each step keeps the side with the smaller deviance and shrinks the bracket by about 0.618;
    // given a single minimum between the bounds, 200 steps leave it far narrower than the 1e-6
    // asked.
    for (int k = 0; k < 200; ++k) {
      const double c = b - golden * (b - a), d = a + golden * (b - a);
      if (plain_deviance(c, s.d, s.g, y) < plain_deviance(d, s.d, s.g, y)) b = d;
      else a = c;
    }
    EXPECT_NEAR(got, (a + b) / 2.0, 1e-6);
  }
}

// Whitened by W, least squares is generalised least squares: the estimates
// of the normal equations X'V^-1 X b = X'V^-1 y.
TEST(GroupCorrelation, WhiteningGivesTheGeneralisedLeastSquaresFit) {
  grouped_study s = make_study();
  // -0.4 lies just inside the -0.49 bound, and 0 makes V the identity, so there the GLS fit is the
  // ordinary one.
  for (double rho : {-0.4, 0.0, 0.35, 0.8}) {
    SCOPED_TRACE(rho);
    const whitening w = whitening_for(rho, s.g);
    design white = s.d;
    std::vector<double> sums;
    const std::size_t n = static_cast<std::size_t>(s.d.n), p = static_cast<std::size_t>(s.d.p);
    // Each column of X is whitened in place at its offset j * n, and y the same way below, so both
    // sides of the fit see the one W.
    for (std::size_t j = 0; j < p; ++j) whiten(w, s.g, &white.x[j * n], sums);
    qr_factor f;
    int which = 0;
    ASSERT_TRUE(factor_qr(white, f, which));
    double log_det = 0.0;
    const matrix vi = inverse(covariance(rho, s.g), log_det);
    for (const std::vector<double>& y : s.ys) {
      std::vector<double> wy = y, coef(p);
      whiten(w, s.g, wy.data(), sums);
      double rss = 0.0;
      qr_solve(f, wy.data(), coef.data(), rss);
      matrix xvx(p, std::vector<double>(p, 0.0));
      std::vector<double> xvy(p, 0.0);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
          for (std::size_t a = 0; a < p; ++a) {
            xvy[a] += s.d.x[a * n + i] * vi[i][k] * y[k];
            for (std::size_t b = 0; b < p; ++b) xvx[a][b] += s.d.x[a * n + i] * vi[i][k] * s.d.x[b * n + k];
          }
      double unused = 0.0;
      const matrix inv = inverse(xvx, unused);
      for (std::size_t a = 0; a < p; ++a) {
        double want = 0.0;
        for (std::size_t b = 0; b < p; ++b) want += inv[a][b] * xvy[b];
        // The tolerance is relative with 1 added, so coefficients near zero are held to 1e-10
        // absolutely.
        EXPECT_NEAR(coef[a], want, 1e-10 * (1.0 + std::fabs(want))) << "coefficient " << a;
      }
    }
  }
}

// R's mean(x, trim = 0.15) of the atanh values, back through tanh.
TEST(GroupCorrelation, ConsensusIsTheTrimmedMeanOfAtanh) {
  std::vector<double> z;
  for (int i = 1; i <= 20; ++i) z.push_back(std::atanh(i / 25.0));
  // floor(20 * 0.15) = 3 off each end: the mean of atanh(4/25 .. 17/25).
  double sum = 0.0;
  for (int i = 4; i <= 17; ++i) sum += std::atanh(i / 25.0);
  EXPECT_NEAR(consensus_correlation(z), std::tanh(sum / 14.0), 1e-15);
  std::vector<double> shuffled(z.rbegin(), z.rend());
  // Reversed input must give the very same double, so the result cannot depend on the order of the
  // values.
  EXPECT_EQ(consensus_correlation(shuffled), consensus_correlation(z));
  // A single value is its own trimmed mean, and an empty list gives NaN.
  EXPECT_DOUBLE_EQ(consensus_correlation({std::atanh(0.3)}), 0.3);
  EXPECT_TRUE(std::isnan(consensus_correlation({})));
}

}  // namespace
}  // namespace cpg
