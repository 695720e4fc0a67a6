// Tail probabilities of test statistics on degrees of freedom that need not
// be whole (a moderated statistic's are fractional), their quantiles, and the
// special functions of the empirical Bayes prior. Every Boost.Math
// distribution and special function the programs use goes through here,
// under stats_policy.
#pragma once

#include <boost/math/policies/policy.hpp>

namespace cpg {

// Boost.Math computes a double's distributions and special functions in long
// double by default: 80 bits on x86, 128 on 64-bit ARM, so that p-values
// would differ between them in their last bits. In double, and without
// Boost's x86-only Lanczos code (see CMakeLists.txt), they are the same bytes
// on every machine.
using stats_policy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

// The two-sided p of Student's t on df degrees of freedom (the normal's for
// infinite df): NaN for a NaN t or a df that is not positive, 0 for an
// infinite t.
double t_two_sided_p(double t, double df);

// The upper-tail p of an F on (df1, df2) degrees of freedom: NaN for a NaN F
// or degrees of freedom that are not positive, 0 for an infinite F. Past
// df2 = 1e6, infinite df2 included, the p is that of chi-square on df1 at
// df1 * F, as limma's topTable has it: the two differ by about 1 / df2, far
// more than rounding.
double f_upper_p(double f, double df1, double df2);

// The upper-tail p of a chi-square on df degrees of freedom: NaN for a NaN
// statistic or a df that is not positive, 0 for an infinite one.
double chi_squared_upper_p(double x, double df);

// The F on (df1, df2) degrees of freedom whose upper-tail p is p.
double f_upper_quantile(double p, double df1, double df2);

// The chi-square on df degrees of freedom whose upper-tail p is p. Throws, as
// Boost does, when that statistic would overflow a double.
double chi_squared_upper_quantile(double p, double df);

double digamma(double x);
double trigamma(double x);
// The n-th derivative of digamma.
double polygamma(int n, double x);

}  // namespace cpg
