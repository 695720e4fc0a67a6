// The read-count model of one block, as DSS fits a CpG site in
// DMLfit.multiFactor: the counts (X methylated of N, per sample) through an
// arcsine transform, weighted least squares with weights N for a first fit
// that gives the beta-binomial dispersion phi, then again with weights
// N / (1 + (N - 1) phi), whose coefficients and covariance (X'WX)^-1 are
// tested by Wald statistics. Every result is defined to the last bit: one
// fixed order of operations, whatever thread calls it. Nothing is allocated
// once the scratch has grown to the design's size.
#pragma once
#include <vector>

#include "stats/design.h"

namespace cpg {

// Why a block was not tested.
enum class dss_skip {
  none,
  too_few_samples,  // no more covered samples (N > 0) than design columns
  rank_deficient,   // the design over the covered samples has a singular value below 1e-8
  no_dispersion,    // every covered sample has one read: the dispersion is 0 / 0
};

// The tested coefficients: `count` design columns from `first` on. One column
// is tested by the Wald z = coef / se against the normal, as DSS's
// DMLtest.multiFactor(coef = ) does. Several (a trait's levels) are tested
// together by the Wald chi-square W = b' C^-1 b on `count` degrees of
// freedom. DSS's own test of several columns (term = or Contrast = ) reports
// sqrt(W / count) and refers that to the normal, which is not W's
// distribution for more than one column; ours is the usual Wald test, so its
// p differs from DSS's by design, while W is DSS's to rounding.
struct dss_test_columns {
  int first = 1, count = 1;
};

struct dss_result {
  bool tested = false;
  dss_skip why = dss_skip::none;
  int n_used = 0;             // covered samples
  double phi = 0.0;           // the dispersion, within [0.001, 0.999]
  std::vector<double> coef;   // every design column's coefficient (p values)
  std::vector<double> cov;    // (X'WX)^-1, column-major p x p
  double se = 0.0;            // one tested column: its standard error (NaN for several)
  double z = 0.0;             // one tested column: coef / se (NaN for several)
  double chisq = 0.0;         // the Wald chi-square (z^2 for one column); NaN, as p, if C is
                              // not positive definite to rounding
  int df = 0;                 // its degrees of freedom: the tested columns
  double p = 0.0;             // two-sided normal p of z, or the chi-square's upper tail
};

// Buffers reused from block to block; one per thread.
struct dss_scratch {
  std::vector<int> rows;
  std::vector<double> a, y, z, n, w, rdiag, rinv, tri;
};

// Whether DSS fits this design at all: it refuses a design with no more than
// one row beyond its columns (DMLfit.multiFactor), and one whose columns are
// dependent cannot be fitted (its solve() fails).
bool dss_design_usable(const design& d);

// Fits one block: meth and total hold d.n counts each, in the design's row
// order (whole numbers, 0 <= meth <= total). The design must be one that
// dss_design_usable accepts and `t` within it. On an untested block, `r`
// holds tested = false, why and n_used; phi, se, z, chisq and p are NaN, df
// 0, and coef and cov undefined.
void dss_fit_block(const design& d, const dss_test_columns& t, const double* meth, const double* total,
                   dss_scratch& s, dss_result& r);

}  // namespace cpg
