// The F test of several coefficients of one design together (a trait's
// levels beyond the first): F = b' C^-1 b / (k s^2), with b the k estimates
// and C their block of (X'X)^-1. limma's topTable(fit, coef = <several>)
// computes the same F through the correlation of C and its eigenvectors; the
// two agree to rounding. The design's part is done once; each block then
// costs about k^2 / 2 multiplications.
#pragma once
#include <vector>

#include "stats/least_squares.h"

namespace cpg {

struct coefficient_test {
  int first = 0, count = 0;  // the design columns tested: first .. first + count - 1
  std::vector<double> root;  // count x count, lower triangular, row-major: L^-1 for C = L L', so b' C^-1 b = |L^-1 b|^2
};

// The test of `count` coefficients from design column `first` on over the
// factored design. False when their block of (X'X)^-1 is not positive
// definite, which a design that factor_qr accepted does not give.
bool prepare_coefficient_test(const qr_factor& f, int first, int count, coefficient_test& t);

// b' C^-1 b / k for the tested coefficients among coef (all of the design's):
// F is this over s^2, or over the moderated s~^2.
double f_numerator(const coefficient_test& t, const double* coef);

}  // namespace cpg
