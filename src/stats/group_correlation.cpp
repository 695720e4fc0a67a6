#include "stats/group_correlation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <boost/math/tools/minima.hpp>

#include "stats/r_sums.h"

namespace cpg {

sample_groups groups_of(const std::vector<std::string>& labels) {
  sample_groups g;
  std::unordered_map<std::string, int> number;
  g.group_of.reserve(labels.size());
  for (const std::string& l : labels) {
    auto [at, fresh] = number.emplace(l, g.count);
    if (fresh) ++g.count, g.size.push_back(0);
    g.group_of.push_back(at->second);
    g.largest = std::max(g.largest, ++g.size[static_cast<std::size_t>(at->second)]);
  }
  return g;
}

reml_design prepare_reml(const design& d, const sample_groups& g) {
  reml_design r;
  r.n = d.n, r.p = d.p;
  const std::size_t n = static_cast<std::size_t>(d.n), p = static_cast<std::size_t>(d.p);
  r.class_of_group.resize(static_cast<std::size_t>(g.count));
  for (int k = 0; k < g.count; ++k) {
    const int m = g.size[static_cast<std::size_t>(k)];
    auto at = std::find(r.class_size.begin(), r.class_size.end(), m);
    if (at == r.class_size.end()) r.class_size.push_back(m), r.class_count.push_back(0), at = r.class_size.end() - 1;
    const std::size_t c = static_cast<std::size_t>(at - r.class_size.begin());
    r.class_of_group[static_cast<std::size_t>(k)] = static_cast<int>(c);
    ++r.class_count[c];
  }
  r.xtx.assign(p * p, 0.0);
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b) {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += d.x[a * n + i] * d.x[b * n + i];
      r.xtx[a * p + b] = sum;
    }
  r.xg.assign(static_cast<std::size_t>(g.count) * p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double* x = &r.xg[static_cast<std::size_t>(g.group_of[i]) * p];
    for (std::size_t a = 0; a < p; ++a) x[a] += d.x[a * n + i];
  }
  r.s.assign(r.class_size.size() * p * p, 0.0);
  for (int k = 0; k < g.count; ++k) {
    const double* x = &r.xg[static_cast<std::size_t>(k) * p];
    double* s = &r.s[static_cast<std::size_t>(r.class_of_group[static_cast<std::size_t>(k)]) * p * p];
    for (std::size_t a = 0; a < p; ++a)
      for (std::size_t b = 0; b < p; ++b) s[a * p + b] += x[a] * x[b];
  }
  // limma's bounds: just inside what keeps V positive definite, and 0.99.
  r.lowest = 1.0 / (1.0 - g.largest) + 0.01;
  r.highest = 0.99;
  return r;
}

bool groups_beyond_design(const qr_factor& f, const sample_groups& g) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  std::vector<double> z(n), e(n);
  for (int k = 0; k < g.count; ++k) {
    for (std::size_t i = 0; i < n; ++i) z[i] = g.group_of[i] == k ? 1.0 : 0.0;
    qr_residuals(f, z.data(), e.data());
    double ss = 0.0;
    for (double v : e) ss += v * v;
    // An indicator of m samples has a sum of squares of m; in the span,
    // rounding leaves about 1e-30 of it.
    if (ss > 1e-9 * g.size[static_cast<std::size_t>(k)]) return true;
  }
  return false;
}

namespace {

// Minus twice the REML log-likelihood, profiled over the scale, at rho:
// log|V| + n log(1 / (1 - rho)) + log|M| + (n - p) log q, where M = X'X -
// sum_m c_m S_m and q = rss - sum_m c_m Q_m - t' M^-1 t with t = sum_m c_m
// T_m (Q_m, T_m: the residuals' group sums squared, and times x_g, per
// group size). The residuals are orthogonal to X, so X'e is left out.
double reml_deviance(const reml_design& r, double rho, double rss, const double* q_m, const double* t_m,
                     double* m, double* t) {
  const std::size_t p = static_cast<std::size_t>(r.p), classes = r.class_size.size();
  double log_v = 0.0, q = rss;
  std::copy(r.xtx.begin(), r.xtx.end(), m);
  std::fill(t, t + p, 0.0);
  for (std::size_t c = 0; c < classes; ++c) {
    const double size = r.class_size[c], groups = r.class_count[c];
    const double one_plus = 1.0 + (size - 1.0) * rho;
    log_v += groups * ((size - 1.0) * std::log1p(-rho) + std::log(one_plus));
    const double cm = rho / one_plus;
    q -= cm * q_m[c];
    const double* s = &r.s[c * p * p];
    for (std::size_t k = 0; k < p * p; ++k) m[k] -= cm * s[k];
    for (std::size_t a = 0; a < p; ++a) t[a] += cm * t_m[c * p + a];
  }
  // Cholesky of M in place (lower), then t := L^-1 t.
  double log_m = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    double d = m[j * p + j];
    for (std::size_t k = 0; k < j; ++k) d -= m[j * p + k] * m[j * p + k];
    if (!(d > 0.0)) return INFINITY;
    d = std::sqrt(d);
    m[j * p + j] = d;
    log_m += 2.0 * std::log(d);
    for (std::size_t i = j + 1; i < p; ++i) {
      double v = m[i * p + j];
      for (std::size_t k = 0; k < j; ++k) v -= m[i * p + k] * m[j * p + k];
      m[i * p + j] = v / d;
    }
  }
  for (std::size_t i = 0; i < p; ++i) {
    double v = t[i];
    for (std::size_t k = 0; k < i; ++k) v -= m[i * p + k] * t[k];
    t[i] = v / m[i * p + i];
    q -= t[i] * t[i];
  }
  if (!(q > 0.0)) return INFINITY;
  return log_v - r.n * std::log1p(-rho) + log_m + (r.n - r.p) * std::log(q);
}

}  // namespace

double reml_correlation(const reml_design& r, const sample_groups& g, const double* e, double rss,
                        std::vector<double>& scratch) {
  const std::size_t p = static_cast<std::size_t>(r.p), classes = r.class_size.size();
  const std::size_t groups = static_cast<std::size_t>(g.count);
  scratch.assign(groups + classes + classes * p + p * p + p, 0.0);
  double* sums = scratch.data();
  double* q_m = sums + groups;
  double* t_m = q_m + classes;
  double* m = t_m + classes * p;
  double* t = m + p * p;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.n); ++i) sums[g.group_of[i]] += e[i];
  for (std::size_t k = 0; k < groups; ++k) {
    const std::size_t c = static_cast<std::size_t>(r.class_of_group[k]);
    q_m[c] += sums[k] * sums[k];
    const double* x = &r.xg[k * p];
    for (std::size_t a = 0; a < p; ++a) t_m[c * p + a] += sums[k] * x[a];
  }
  auto deviance = [&](double rho) { return reml_deviance(r, rho, rss, q_m, t_m, m, t); };
  // Brent's method to about 1e-10 in rho; a maximum beyond the bounds ends on
  // the nearer one, as limma's clipping of an unbounded estimate does. It
  // works in the type of its bounds, double: no policy promotes it.
  const auto best = boost::math::tools::brent_find_minima(deviance, r.lowest, r.highest, 34);
  return std::clamp(best.first, r.lowest, r.highest);
}

double consensus_correlation(std::vector<double> atanh_rho) {
  const std::size_t n = atanh_rho.size();
  if (n == 0) return std::nan("");
  std::sort(atanh_rho.begin(), atanh_rho.end());
  // R's mean(x, trim = 0.15): floor(n * 0.15) values off each end.
  const std::size_t cut = static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.15));
  const std::size_t first = cut, last = n - cut;
  return std::tanh(r_mean(last - first, [&](std::size_t i) { return atanh_rho[first + i]; }));
}

bool valid_correlation(double rho, const sample_groups& g) {
  return rho < 1.0 && 1.0 + (g.largest - 1.0) * rho > 0.0;
}

whitening whitening_for(double rho, const sample_groups& g) {
  whitening w;
  w.scale = std::sqrt(1.0 / (1.0 - rho));
  w.b.resize(static_cast<std::size_t>(g.count));
  for (int k = 0; k < g.count; ++k) {
    const double m = g.size[static_cast<std::size_t>(k)];
    w.b[static_cast<std::size_t>(k)] = (1.0 - std::sqrt((1.0 - rho) / (1.0 + (m - 1.0) * rho))) / m;
  }
  return w;
}

void whiten(const whitening& w, const sample_groups& g, double* y, std::vector<double>& sums) {
  const std::size_t n = g.group_of.size();
  sums.assign(static_cast<std::size_t>(g.count), 0.0);
  for (std::size_t i = 0; i < n; ++i) sums[static_cast<std::size_t>(g.group_of[i])] += y[i];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(g.group_of[i]);
    y[i] = w.scale * (y[i] - w.b[k] * sums[k]);
  }
}

}  // namespace cpg
