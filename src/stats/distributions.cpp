#include "stats/distributions.h"

#include <cmath>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

namespace cpg {

double t_two_sided_p(double t, double df) {
  if (std::isnan(t) || !(df > 0.0)) return std::nan("");
  if (std::isinf(t)) return 0.0;
  if (std::isinf(df)) return 2.0 * boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(t)));
  boost::math::students_t dist(df);
  return 2.0 * boost::math::cdf(boost::math::complement(dist, std::fabs(t)));
}

double f_upper_p(double f, double df1, double df2) {
  if (std::isnan(f) || !(df1 > 0.0) || !(df2 > 0.0)) return std::nan("");
  if (std::isinf(f)) return 0.0;
  if (df2 > 1e6) return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df1), df1 * f));
  return boost::math::cdf(boost::math::complement(boost::math::fisher_f(df1, df2), f));
}

}  // namespace cpg
