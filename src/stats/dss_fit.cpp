#include "stats/dss_fit.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "stats/distributions.h"
#include "stats/r_sums.h"

namespace cpg {

namespace {

using std::size_t;

// DSS's constants: the offset of the arcsine transform (c0) and the margin
// that holds the dispersion within (0, 1) (c1).
constexpr double transform_offset = 0.1;
constexpr double dispersion_margin = 0.001;
// DMLfit.oneCG drops a block whose covered samples' design has a singular
// value below this: an absolute bound, not one relative to the columns' scale.
constexpr double singular_bound = 1e-8;

// The singular values of the m x p column-major matrix a (overwritten) into
// sv, by one-sided Jacobi rotations (Hestenes): columns are rotated pairwise,
// in a fixed order, until every pair is orthogonal to rounding; their norms
// are then the singular values. Accurate to rounding relative to the largest,
// as LAPACK's are, which is what an absolute bound on the smallest needs.
void singular_values(double* a, size_t m, int p, double* sv) {
  const double eps = std::numeric_limits<double>::epsilon();
  for (int sweep = 0; sweep < 64; ++sweep) {
    bool rotated = false;
    for (int j = 0; j < p - 1; ++j)
      for (int k = j + 1; k < p; ++k) {
        double* u = a + static_cast<size_t>(j) * m;
        double* v = a + static_cast<size_t>(k) * m;
        double alpha = 0.0, beta = 0.0, gamma = 0.0;
        for (size_t i = 0; i < m; ++i) {
          alpha += u[i] * u[i];
          beta += v[i] * v[i];
          gamma += u[i] * v[i];
        }
        if (!(std::fabs(gamma) > eps * std::sqrt(alpha * beta))) continue;
        rotated = true;
        const double zeta = (beta - alpha) / (2.0 * gamma);
        const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
        for (size_t i = 0; i < m; ++i) {
          const double x = u[i], y = v[i];
          u[i] = c * x - s * y;
          v[i] = s * x + c * y;
        }
      }
    if (!rotated) break;
  }
  for (int j = 0; j < p; ++j) {
    const double* u = a + static_cast<size_t>(j) * m;
    double ss = 0.0;
    for (size_t i = 0; i < m; ++i) ss += u[i] * u[i];
    sv[j] = std::sqrt(ss);
  }
}

// Weighted least squares of y (m values) on the covered rows of the design,
// each row and y scaled by sqrt(w): Householder QR of the scaled design into
// a (m x p, R on and above the diagonal), the coefficients into beta. The
// reflections are those of least_squares.cpp, in the same order. False when
// a column is dependent on those before it.
bool weighted_fit(const design& d, const int* rows, size_t m, const double* w, const double* z, double* a,
                  double* y, double* rdiag, double* beta) {
  const size_t n = static_cast<size_t>(d.n);
  const int p = d.p;
  for (size_t i = 0; i < m; ++i) {
    const double root = std::sqrt(w[i]);
    for (int j = 0; j < p; ++j) a[static_cast<size_t>(j) * m + i] = root * d.x[static_cast<size_t>(j) * n + rows[i]];
    y[i] = root * z[i];
  }
  for (int j = 0; j < p; ++j) {
    double* v = a + static_cast<size_t>(j) * m;
    double below = 0.0;
    for (size_t i = static_cast<size_t>(j); i < m; ++i) below += v[i] * v[i];
    const double norm = std::sqrt(below);
    if (!(norm > 0.0)) return false;
    const double alpha = v[j] >= 0.0 ? -norm : norm;
    const double head = v[j] - alpha;
    v[j] = head;
    const double scale = 1.0 / (norm * std::fabs(head));
    auto reflect = [&](double* col) {
      double s = 0.0;
      for (size_t i = static_cast<size_t>(j); i < m; ++i) s += v[i] * col[i];
      s *= scale;
      for (size_t i = static_cast<size_t>(j); i < m; ++i) col[i] -= s * v[i];
    };
    for (int k = j + 1; k < p; ++k) reflect(a + static_cast<size_t>(k) * m);
    reflect(y);
    rdiag[j] = alpha;
  }
  for (int j = p - 1; j >= 0; --j) {
    double s = y[j];
    for (int k = j + 1; k < p; ++k) s -= a[static_cast<size_t>(k) * m + j] * beta[k];
    beta[j] = s / rdiag[j];
  }
  return true;
}

// (X'WX)^-1 = R^-1 R^-T from the factor weighted_fit left in a, into cov
// (column-major p x p, symmetric to the bit); rinv is p x p scratch.
void covariance(const double* a, size_t m, const double* rdiag, int p, double* rinv, double* cov) {
  const size_t q = static_cast<size_t>(p);
  for (int c = 0; c < p; ++c)
    for (int j = p - 1; j >= 0; --j) {
      if (j > c) {
        rinv[static_cast<size_t>(c) * q + j] = 0.0;
        continue;
      }
      double s = j == c ? 1.0 : 0.0;
      for (int k = j + 1; k <= c; ++k) s -= a[static_cast<size_t>(k) * m + j] * rinv[static_cast<size_t>(c) * q + k];
      rinv[static_cast<size_t>(c) * q + j] = s / rdiag[j];
    }
  for (int l = 0; l < p; ++l)
    for (int j = l; j < p; ++j) {
      double s = 0.0;
      for (int c = j; c < p; ++c) s += rinv[static_cast<size_t>(c) * q + j] * rinv[static_cast<size_t>(c) * q + l];
      cov[static_cast<size_t>(l) * q + j] = s;
      cov[static_cast<size_t>(j) * q + l] = s;
    }
}

// b' C^-1 b for the k tested coefficients b and their block C of cov, through
// the Cholesky factor C = L L' (row-major k x k lower triangle in tri, then
// k values more): |L^-1 b|^2.
// NaN when C is not positive definite to rounding.
double wald_chisq(const double* coef, const double* cov, int p, int first, int k, double* tri) {
  const size_t q = static_cast<size_t>(p), kk = static_cast<size_t>(k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = cov[static_cast<size_t>(first + j) * q + static_cast<size_t>(first + i)];
      for (int l = 0; l < j; ++l) s -= tri[i * kk + l] * tri[j * kk + l];
      if (i == j) {
        if (!(s > 0.0)) return std::nan("");
        tri[i * kk + i] = std::sqrt(s);
      } else {
        tri[i * kk + j] = s / tri[j * kk + j];
      }
    }
  // u = L^-1 b by forward substitution, after the triangle (k more values).
  double* u = tri + kk * kk;
  double w = 0.0;
  for (int i = 0; i < k; ++i) {
    double s = coef[first + i];
    for (int l = 0; l < i; ++l) s -= tri[i * kk + l] * u[l];
    u[i] = s / tri[i * kk + i];
    w += u[i] * u[i];
  }
  return w;
}

}  // namespace

bool dss_design_usable(const design& d) {
  if (d.n <= d.p + 1) return false;
  std::vector<double> a = d.x;
  std::vector<double> sv(static_cast<size_t>(d.p));
  singular_values(a.data(), static_cast<size_t>(d.n), d.p, sv.data());
  for (double v : sv)
    if (!(v >= singular_bound)) return false;
  return true;
}

void dss_fit_block(const design& d, const dss_test_columns& t, const double* meth, const double* total,
                   dss_scratch& s, dss_result& r) {
  const size_t n = static_cast<size_t>(d.n);
  const int p = d.p;
  const size_t q = static_cast<size_t>(p);
  // An untested block keeps nothing of the block before it.
  const double undefined = std::nan("");
  r.tested = false;
  r.why = dss_skip::none;
  r.phi = r.se = r.z = r.chisq = r.p = undefined;
  r.df = 0;
  s.rows.clear();
  for (size_t i = 0; i < n; ++i)
    if (total[i] > 0.0) s.rows.push_back(static_cast<int>(i));
  const size_t m = s.rows.size();
  r.n_used = static_cast<int>(m);
  s.a.resize(m * q);
  s.y.resize(m);
  s.z.resize(m);
  s.n.resize(m);
  s.w.resize(m);
  s.rdiag.resize(q);
  s.rinv.resize(q * q);
  s.tri.resize(static_cast<size_t>(t.count) * static_cast<size_t>(t.count + 1));
  // As DSS: a block with every sample covered is fitted on the design as it
  // is (checked once by dss_design_usable); only one that lost samples is
  // checked again, on the rows left.
  if (m < n) {
    if (m < q + 1) {
      r.why = dss_skip::too_few_samples;
      return;
    }
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < q; ++j) s.a[j * m + i] = d.x[j * n + s.rows[i]];
    singular_values(s.a.data(), m, p, s.rdiag.data());
    for (size_t j = 0; j < q; ++j)
      if (!(s.rdiag[j] >= singular_bound)) {
        r.why = dss_skip::rank_deficient;
        return;
      }
  }
  for (size_t i = 0; i < m; ++i) {
    const double x = meth[s.rows[i]], N = total[s.rows[i]];
    s.n[i] = N;
    s.z[i] = std::asin(2.0 * (x + transform_offset) / (N + 2.0 * transform_offset) - 1.0);
  }

  // The first fit, weighted by N, for the dispersion's estimate from the
  // weighted residual sum of squares. DSS takes n and p of the whole design
  // here, not of the covered samples (DMLfit.multiFactor.engine passes them
  // to DMLfit.oneCG, which subsets X but not them): a block that lost samples
  // gets the estimate DSS gives it, not the one its own degrees of freedom
  // would. Its sums are R's sum(), in long double.
  r.coef.resize(q);
  r.cov.resize(q * q);
  if (!weighted_fit(d, s.rows.data(), m, s.n.data(), s.z.data(), s.a.data(), s.y.data(), s.rdiag.data(),
                    r.coef.data())) {
    r.why = dss_skip::rank_deficient;
    return;
  }
  const double chisq = r_sum(m, [&](size_t i) {
    double fitted = 0.0;
    for (size_t j = 0; j < q; ++j) fitted += d.x[j * n + s.rows[i]] * r.coef[j];
    const double res = s.z[i] - fitted;
    return res * res * s.n[i];
  });
  const double spare = static_cast<double>(d.n - d.p);
  const double reads_beyond_one = r_sum(m, [&](size_t i) { return s.n[i] - 1.0; });
  double phi = (chisq - spare) * static_cast<double>(d.n) / spare / reads_beyond_one;
  // Only 0 / 0 is NaN here: every covered sample with one read, and a
  // residual sum of squares of exactly n - p. DSS's fit would be NaN
  // throughout; a nonzero numerator over 0 is infinite and held to a bound,
  // as DSS holds it.
  if (std::isnan(phi)) {
    r.why = dss_skip::no_dispersion;
    return;
  }
  if (phi < dispersion_margin) phi = dispersion_margin;
  if (phi > 1.0 - dispersion_margin) phi = 1.0 - dispersion_margin;
  r.phi = phi;

  for (size_t i = 0; i < m; ++i) s.w[i] = s.n[i] / (1.0 + (s.n[i] - 1.0) * phi);
  if (!weighted_fit(d, s.rows.data(), m, s.w.data(), s.z.data(), s.a.data(), s.y.data(), s.rdiag.data(),
                    r.coef.data())) {
    r.why = dss_skip::rank_deficient;
    return;
  }
  covariance(s.a.data(), m, s.rdiag.data(), p, s.rinv.data(), r.cov.data());

  r.tested = true;
  r.df = t.count;
  if (t.count == 1) {
    const size_t j = static_cast<size_t>(t.first);
    r.se = std::sqrt(r.cov[j * q + j]);
    r.z = r.coef[j] / r.se;
    r.chisq = r.z * r.z;
    r.p = t_two_sided_p(r.z, std::numeric_limits<double>::infinity());
  } else {
    r.se = r.z = std::nan("");
    r.chisq = wald_chisq(r.coef.data(), r.cov.data(), p, t.first, t.count, s.tri.data());
    r.p = chi_squared_upper_p(r.chisq, static_cast<double>(t.count));
  }
}

}  // namespace cpg
