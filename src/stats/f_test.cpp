/*
 * Prepares and applies the joint test of consecutive coefficients. prepare_coefficient_test takes
 * their block of the unscaled covariance, factors it by Cholesky and inverts the factor once per
 * design. f_numerator then multiplies each block's coefficients by that inverse and averages the
 * squares, so the prepared test must come from the design the coefficients were fitted on.
 */
#include "stats/f_test.h"

#include <cmath>

namespace cpg {

bool prepare_coefficient_test(const qr_factor& f, int first, int count, coefficient_test& t) {
  t.first = first;
  t.count = count;
  const std::size_t k = static_cast<std::size_t>(count), p = static_cast<std::size_t>(f.p);
  const std::vector<double> cov = unscaled_covariance(f);
  // Cholesky of the block, row-major lower triangular: c = L L'.
  std::vector<double> l(k * k, 0.0);
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      // cov is p x p and symmetric, so this reads entry (first + i, first + j).
      double s = cov[(first + j) * p + (first + i)];
      for (std::size_t m = 0; m < j; ++m) s -= l[i * k + m] * l[j * k + m];
      if (i == j) {
        // The negated test also rejects NaN.
        if (!(s > 0.0)) return false;
        l[i * k + i] = std::sqrt(s);
      } else {
        l[i * k + j] = s / l[j * k + j];
      }
    }
  // L^-1, lower triangular too, column by column by forward substitution.
  t.root.assign(k * k, 0.0);
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t i = c; i < k; ++i) {
      double s = i == c ? 1.0 : 0.0;
      // Forward substitution of L x = e_c: entries above c stay 0.
      for (std::size_t m = c; m < i; ++m) s -= l[i * k + m] * t.root[m * k + c];
      t.root[i * k + c] = s / l[i * k + i];
    }
  return true;
}

double f_numerator(const coefficient_test& t, const double* coef) {
  const std::size_t k = static_cast<std::size_t>(t.count);
  const double* b = coef + t.first;
  double q = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    double z = 0.0;
    for (std::size_t j = 0; j <= i; ++j) z += t.root[i * k + j] * b[j];
    q += z * z;
  }
  return q / static_cast<double>(t.count);
}

}  // namespace cpg
