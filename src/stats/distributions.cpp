/*
 * Wraps Boost.Math's t, F, chi-square and normal distributions and the digamma family under
 * stats_policy, so each result is computed in double. The p-value functions return NaN for a NaN
 * statistic or degrees of freedom that are not positive, and 0 for an infinite statistic, before
 * Boost is called.
 */
#include "stats/distributions.h"

#include <cmath>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/polygamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>

namespace cpg {

namespace {

using students_t = boost::math::students_t_distribution<double, stats_policy>;
using fisher_f = boost::math::fisher_f_distribution<double, stats_policy>;
using chi_squared = boost::math::chi_squared_distribution<double, stats_policy>;
using normal = boost::math::normal_distribution<double, stats_policy>;

}  // namespace

double t_two_sided_p(double t, double df) {
  // The negated test also rejects a NaN df.
  if (std::isnan(t) || !(df > 0.0)) return std::nan("");
  if (std::isinf(t)) return 0.0;
  // Doubling the upper tail at |t| gives the two-sided p; t = 1.96 gives about 0.05.
  if (std::isinf(df)) return 2.0 * boost::math::cdf(boost::math::complement(normal(), std::fabs(t)));
  return 2.0 * boost::math::cdf(boost::math::complement(students_t(df), std::fabs(t)));
}

double f_upper_p(double f, double df1, double df2) {
  if (std::isnan(f) || !(df1 > 0.0) || !(df2 > 0.0)) return std::nan("");
  if (std::isinf(f)) return 0.0;
  // An infinite df2 also takes this branch, since it exceeds 1e6.
  if (df2 > 1e6) return boost::math::cdf(boost::math::complement(chi_squared(df1), df1 * f));
  return boost::math::cdf(boost::math::complement(fisher_f(df1, df2), f));
}

double chi_squared_upper_p(double x, double df) {
  if (std::isnan(x) || !(df > 0.0)) return std::nan("");
  if (std::isinf(x)) return 0.0;
  return boost::math::cdf(boost::math::complement(chi_squared(df), x));
}

// Neither quantile screens its arguments; bad input goes to Boost as it stands.
double f_upper_quantile(double p, double df1, double df2) {
  return boost::math::quantile(boost::math::complement(fisher_f(df1, df2), p));
}

double chi_squared_upper_quantile(double p, double df) {
  return boost::math::quantile(boost::math::complement(chi_squared(df), p));
}

double digamma(double x) { return boost::math::digamma(x, stats_policy()); }

double trigamma(double x) { return boost::math::trigamma(x, stats_policy()); }

double polygamma(int n, double x) { return boost::math::polygamma(n, x, stats_policy()); }

}  // namespace cpg
