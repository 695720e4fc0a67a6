// Tail probabilities of test statistics on degrees of freedom that need not
// be whole: a moderated statistic's are fractional.
#pragma once

namespace cpg {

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

}  // namespace cpg
