// Least squares over one design for many responses: the design is factored
// once (Householder QR, in a fixed order of operations), after which each
// response costs O(n * p). Every result is defined to the last bit: the same
// bytes whatever thread calls these.
#pragma once
#include <vector>

#include "stats/design.h"

namespace cpg {

struct qr_factor {
  int n = 0, p = 0;
  std::vector<double> v;     // column-major n x p: the Householder vectors below the diagonal, R on and above
  std::vector<double> beta;  // per reflection: 2 / (v . v), 0 for a reflection that is the identity
  std::vector<double> rdiag; // the diagonal of R
};

// Factors d. False when the columns are collinear (a column's part
// outside the span of the columns before it is below 1e-9 of its length)
// or when there are not more rows than columns; `which` then names the
// design column found dependent (-1 for too few rows).
bool factor_qr(const design& d, qr_factor& f, int& which);

// Q' y in place (y holds n values).
void apply_qt(const qr_factor& f, double* y);
// Q y in place (y holds n values).
void apply_q(const qr_factor& f, double* y);

// The residuals of y (n values) after its least-squares fit, into r (n
// values; r may be y).
void qr_residuals(const qr_factor& f, const double* y, double* r);

// The coefficients (p values) and the residual sum of squares of y.
void qr_solve(const qr_factor& f, const double* y, double* coef, double& rss);

// The diagonal of (X'X)^-1 (p values): the unscaled variances of the
// coefficients.
std::vector<double> unscaled_variances(const qr_factor& f);

// (X'X)^-1 whole (column-major p x p): the unscaled covariances of the
// coefficients. Its diagonal is unscaled_variances to the bit.
std::vector<double> unscaled_covariance(const qr_factor& f);

}  // namespace cpg
