#include "stats/least_squares.h"

#include <algorithm>
#include <cmath>

namespace cpg {

namespace {

// Reflection j applied to y: y -= beta * (v . y) * v over rows j..n-1.
// The same loop order everywhere, so every caller gets the same bits.
inline void reflect(const qr_factor& f, int j, double* y) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  const double* v = f.v.data() + static_cast<std::size_t>(j) * n;
  double s = 0.0;
  for (std::size_t i = static_cast<std::size_t>(j); i < n; ++i) s += v[i] * y[i];
  s *= f.beta[j];
  for (std::size_t i = static_cast<std::size_t>(j); i < n; ++i) y[i] -= s * v[i];
}

}  // namespace

bool factor_qr(const design& d, qr_factor& f, int& which) {
  f.n = d.n;
  f.p = d.p;
  f.v = d.x;
  f.beta.assign(static_cast<std::size_t>(d.p), 0.0);
  f.rdiag.assign(static_cast<std::size_t>(d.p), 0.0);
  which = -1;
  if (d.n <= d.p) return false;
  const std::size_t n = static_cast<std::size_t>(d.n);
  for (int j = 0; j < d.p; ++j) {
    double* a = f.v.data() + static_cast<std::size_t>(j) * n;
    double whole = 0.0;
    for (std::size_t i = 0; i < n; ++i) whole += d.x[static_cast<std::size_t>(j) * n + i] * d.x[static_cast<std::size_t>(j) * n + i];
    double below = 0.0;
    for (std::size_t i = static_cast<std::size_t>(j); i < n; ++i) below += a[i] * a[i];
    double norm = std::sqrt(below);
    if (!(norm > 1e-9 * std::sqrt(whole))) {
      which = j;
      return false;
    }
    double alpha = a[j] >= 0.0 ? -norm : norm;
    double head = a[j] - alpha;
    a[j] = head;
    // v . v = 2 norm |head|, so 2 / (v . v) without another sum
    f.beta[j] = 1.0 / (norm * std::fabs(head));
    f.rdiag[j] = alpha;
    for (int k = j + 1; k < d.p; ++k) reflect(f, j, f.v.data() + static_cast<std::size_t>(k) * n);
  }
  return true;
}

void apply_qt(const qr_factor& f, double* y) {
  for (int j = 0; j < f.p; ++j) reflect(f, j, y);
}

void apply_q(const qr_factor& f, double* y) {
  for (int j = f.p - 1; j >= 0; --j) reflect(f, j, y);
}

void qr_residuals(const qr_factor& f, const double* y, double* r) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  if (r != y)
    for (std::size_t i = 0; i < n; ++i) r[i] = y[i];
  apply_qt(f, r);
  for (int j = 0; j < f.p; ++j) r[j] = 0.0;
  for (int j = f.p - 1; j >= 0; --j) reflect(f, j, r);
}

void qr_solve(const qr_factor& f, const double* y, double* coef, double& rss) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  std::vector<double> qty(y, y + n);
  apply_qt(f, qty.data());
  rss = 0.0;
  for (std::size_t i = static_cast<std::size_t>(f.p); i < n; ++i) rss += qty[i] * qty[i];
  for (int j = f.p - 1; j >= 0; --j) {
    double s = qty[static_cast<std::size_t>(j)];
    for (int k = j + 1; k < f.p; ++k) s -= f.v[static_cast<std::size_t>(k) * n + j] * coef[k];
    coef[j] = s / f.rdiag[j];
  }
}

namespace {

// R^-1, upper triangular, column-major p x p: (X'X)^-1 = R^-1 R^-T.
std::vector<double> r_inverse(const qr_factor& f) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  const int p = f.p;
  std::vector<double> inv(static_cast<std::size_t>(p * p), 0.0);
  for (int c = 0; c < p; ++c) {
    for (int j = c; j >= 0; --j) {
      double s = j == c ? 1.0 : 0.0;
      for (int k = j + 1; k <= c; ++k) s -= f.v[static_cast<std::size_t>(k) * n + j] * inv[static_cast<std::size_t>(c * p + k)];
      inv[static_cast<std::size_t>(c * p + j)] = s / f.rdiag[j];
    }
  }
  return inv;
}

}  // namespace

std::vector<double> unscaled_variances(const qr_factor& f) {
  const int p = f.p;
  // The row sums of squares of R^-1 are the diagonal of R^-1 R^-T = (X'X)^-1.
  std::vector<double> inv = r_inverse(f);
  std::vector<double> var(static_cast<std::size_t>(p), 0.0);
  for (int j = 0; j < p; ++j)
    for (int c = j; c < p; ++c) var[j] += inv[static_cast<std::size_t>(c * p + j)] * inv[static_cast<std::size_t>(c * p + j)];
  return var;
}

std::vector<double> unscaled_covariance(const qr_factor& f) {
  const int p = f.p;
  std::vector<double> inv = r_inverse(f);
  std::vector<double> cov(static_cast<std::size_t>(p * p), 0.0);
  // Entry (j, l) is row j of R^-1 dotted with row l, summed in the order
  // unscaled_variances uses, so that the diagonal is the same to the bit.
  for (int l = 0; l < p; ++l)
    for (int j = 0; j < p; ++j) {
      double s = 0.0;
      for (int c = std::max(j, l); c < p; ++c)
        s += inv[static_cast<std::size_t>(c * p + j)] * inv[static_cast<std::size_t>(c * p + l)];
      cov[static_cast<std::size_t>(l * p + j)] = s;
    }
  return cov;
}

}  // namespace cpg
