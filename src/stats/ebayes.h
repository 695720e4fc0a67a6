// Empirical Bayes moderation of residual variances as limma's eBayes does it
// (no trend, not robust): a scaled inverse chi-square prior fitted to every
// block's residual variance by the moments of log s^2, each variance then
// shrunk towards the prior's. The arithmetic follows limma's R code step by
// step, its sums to R's precision or better (stats/r_sums.h), so that the
// results agree with limma to rounding.
#pragma once
#include <cstddef>
#include <span>

namespace cpg {

struct variance_prior {
  double d0 = 0.0;          // prior degrees of freedom; infinite when the variances vary no more than chance
  double s0_squared = 0.0;  // prior variance
  double pooled_df = 0.0;   // every block's residual df added up: the cap of a moderated t's df
  std::size_t used = 0;     // blocks the prior rests on: finite s^2 >= 0 with df > 0
  std::size_t zero_variances = 0;  // of those, exactly 0: offset to 1e-5 of their median
  bool median_zero = false;        // more than half of them 0: offset to 1e-5 instead
};

// The x with trigamma(x) = y, by limma's Newton iteration from 0.5 + 1/y
// (1/y below 1e-6, 1/sqrt(y) above 1e7, NaN for negative or NaN y).
double trigamma_inverse(double y);

// The prior from every block's residual variance s2 and residual df (the same
// length), as limma's squeezeVar and fitFDist: blocks with a df that is not
// above 0 or a variance that is not finite stay out of it. Needs two such
// blocks; with one, d0 is 0 and s0^2 its variance, with none both are NaN
// (limma stops there; callers refuse such runs).
variance_prior fit_variance_prior(std::span<const double> s2, std::span<const double> df);

// The same for blocks that share one residual df.
variance_prior fit_variance_prior(std::span<const double> s2, double df);

// s~^2: (df s^2 + d0 s0^2) / (df + d0), s0^2 when d0 is infinite; a block
// without residual df gets s0^2 whatever its s2.
double moderated_variance(double s2, double df, const variance_prior& prior);

// The df of a moderated t: df + d0, at most the pooled df.
double moderated_t_df(double df, const variance_prior& prior);

// The second df of a moderated F: df + d0, not capped (limma caps only the t's).
double moderated_f_df(double df, const variance_prior& prior);

}  // namespace cpg
