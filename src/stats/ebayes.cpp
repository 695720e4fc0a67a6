/*
 * Fits the variance prior from every block's residual variance and applies it. fit_variance_prior
 * keeps the usable blocks, floors their variances, takes the mean and variance of log s^2 adjusted
 * by digamma and trigamma of df/2, and turns the excess variance into d0 through trigamma_inverse
 * and the mean into s0^2. moderated_variance and the two df functions read only the returned
 * prior, so it is fitted once over all blocks before any block is moderated.
 */
#include "stats/ebayes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "stats/distributions.h"
#include "stats/r_sums.h"

namespace cpg {

namespace {

// Takes a copy because nth_element reorders it. For an even size, the lower middle is the largest
// value left of the upper one: for {4,1,3,2}, half is 2, upper 3, lower 2, median 2.5.
double median(std::vector<double> x) {
  const std::size_t half = x.size() / 2;
  std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(half), x.end());
  const double upper = x[half];
  if (x.size() % 2 == 1) return upper;
  const double lower = *std::max_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2.0;
}

// f(df / 2), computed again only when df changes: blocks mostly share one.
template <class F>
struct of_half_df {
  F f;
  double df = std::nan(""), value = 0.0;
  double operator()(double d) {
    // Written as !(d == df) so that the initial NaN always forces the first evaluation.
    if (!(d == df)) df = d, value = f(d / 2.0);
    return value;
  }
};
template <class F>
of_half_df(F) -> of_half_df<F>;

}  // namespace

double trigamma_inverse(double y) {
  if (std::isnan(y)) return y;
  if (y < 0.0) return std::nan("");
  if (y > 1e7) return 1.0 / std::sqrt(y);
  if (y < 1e-6) return 1.0 / y;
  double x = 0.5 + 1.0 / y;
  // Newton's method on 1 / trigamma(x) = y, which is nearly linear in x; limma
  // stops once a step is below 1e-8 of x, or after 50 steps.
  for (int iter = 1;; ++iter) {
    const double tri = cpg::trigamma(x);
    const double dif = tri * (1.0 - tri / y) / cpg::polygamma(2, x);
    x += dif;
    // A step that raises x makes -dif / x negative, so it also ends the loop.
    if (-dif / x < 1e-8 || iter > 50) break;
  }
  return x;
}

variance_prior fit_variance_prior(std::span<const double> s2, std::span<const double> df) {
  variance_prior prior;
  double_double pooled;
  std::vector<double> x, d;
  for (std::size_t i = 0; i < s2.size(); ++i) {
    // The pooled df counts every block's non-NaN df, including blocks the prior leaves out.
    if (!std::isnan(df[i])) pooled += df[i];
    if (std::isfinite(df[i]) && df[i] > 1e-15 && std::isfinite(s2[i]) && s2[i] > -1e-15) {
      x.push_back(s2[i]);
      d.push_back(df[i]);
    }
  }
  prior.pooled_df = pooled.value();
  prior.used = x.size();
  if (x.size() < 2) {
    prior.d0 = x.empty() ? std::nan("") : 0.0;
    prior.s0_squared = x.empty() ? std::nan("") : x[0];
    return prior;
  }
  // Variances just below zero (down to -1e-15) become 0 here, so they count among the zero
  // variances.
  for (double& v : x) v = std::max(v, 0.0);
  double m = median(x);
  prior.zero_variances = static_cast<std::size_t>(std::count(x.begin(), x.end(), 0.0));
  if (m == 0.0) {
    prior.median_zero = true;
    m = 1.0;
  }
  // The floor keeps log(x) finite for zero variances.
  const double floor = 1e-5 * m;
  for (double& v : x) v = std::max(v, floor);

  of_half_df digamma{[](double h) { return cpg::digamma(h); }};
  of_half_df log_half{[](double h) { return std::log(h); }};
  std::vector<double> e(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) e[i] = std::log(x[i]) - digamma(d[i]) + log_half(d[i]);
  const double emean = r_mean(e.size(), [&e](std::size_t i) { return e[i]; });
  double evar = r_sum(e.size(), [&](std::size_t i) { return (e[i] - emean) * (e[i] - emean); }) /
                static_cast<double>(e.size() - 1);
  of_half_df trigamma{[](double h) { return cpg::trigamma(h); }};
  // The sample variance of e minus the mean trigamma is the spread beyond what the dfs alone
  // explain.
  evar = evar - r_mean(d.size(), [&](std::size_t i) { return trigamma(d[i]); });

  if (evar > 0.0) {
    prior.d0 = 2.0 * trigamma_inverse(evar);
    prior.s0_squared = std::exp(emean + cpg::digamma(prior.d0 / 2.0) - std::log(prior.d0 / 2.0));
  } else {
    // No excess spread means no evidence of differing variances: the prior's df is infinite and
    // its variance the floored mean.
    prior.d0 = std::numeric_limits<double>::infinity();
    prior.s0_squared = r_mean(x.size(), [&x](std::size_t i) { return x[i]; });
  }
  return prior;
}

variance_prior fit_variance_prior(std::span<const double> s2, double df) {
  const std::vector<double> all(s2.size(), df);
  return fit_variance_prior(s2, std::span<const double>(all));
}

double moderated_variance(double s2, double df, const variance_prior& prior) {
  if (std::isinf(prior.d0)) return prior.s0_squared;
  // With no df, s2 must not reach the sum: an infinite or NaN s2 times 0 would give NaN.
  if (df == 0.0) s2 = 0.0;
  return (df * s2 + prior.d0 * prior.s0_squared) / (df + prior.d0);
}

double moderated_t_df(double df, const variance_prior& prior) { return std::min(df + prior.d0, prior.pooled_df); }

double moderated_f_df(double df, const variance_prior& prior) { return df + prior.d0; }

}  // namespace cpg
