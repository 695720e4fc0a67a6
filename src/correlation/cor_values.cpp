#include "correlation/cor_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace cpg {

cor_transform make_cor_transform(cor_method method, const qr_factor* fit) {
  cor_transform t;
  t.method = method;
  if (fit == nullptr) return t;
  t.n = fit->n;
  t.p = fit->p;
  const std::size_t n = static_cast<std::size_t>(fit->n), p = static_cast<std::size_t>(fit->p);
  t.basis.assign(n * p, 0.0);
  // Column j of Q is Q e_j.
  std::vector<double> e(n);
  for (std::size_t j = 0; j < p; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    apply_q(*fit, e.data());
    for (std::size_t i = 0; i < n; ++i) t.basis[i * p + j] = e[i];
  }
  return t;
}

namespace {

// An unsigned integer in the order of the double (no NaN); -0 and 0 give one key.
std::uint64_t order_key(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v + 0.0);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

void rank_values(const double* values, std::int32_t n, double* out, cor_scratch& scratch) {
  if (n <= 0) return;
  std::vector<cor_scratch::keyed>& order = scratch.order;
  order.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    if (std::isnan(values[i])) out[i] = std::numeric_limits<double>::quiet_NaN();
    else order.push_back({order_key(values[i]), i});
  }
  // Tied values get one rank whatever their order among themselves, so the
  // key alone decides.
  std::sort(order.begin(), order.end(), [](const cor_scratch::keyed& a, const cor_scratch::keyed& b) { return a.key < b.key; });
  const std::size_t ranked = order.size();
  for (std::size_t i = 0; i < ranked;) {
    std::size_t j = i + 1;
    while (j < ranked && order[j].key == order[i].key) ++j;
    // Positions i+1 .. j: their mean, exact in a double.
    const double rank = static_cast<double>(i + 1 + j) / 2.0;
    for (std::size_t k = i; k < j; ++k) out[order[k].sample] = rank;
    i = j;
  }
}

void fit_residuals(const cor_transform& t, const double* y, double* out, cor_scratch& scratch) {
  const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p);
  const double* q = t.basis.data();
  // Each coefficient summed in sample order: the columns side by side.
  std::vector<double>& c = scratch.coef;
  c.assign(p, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < p; ++j) c[j] = c[j] + q[i * p + j] * y[i];
  for (std::size_t i = 0; i < n; ++i) {
    double fitted = 0.0;
    for (std::size_t j = 0; j < p; ++j) fitted = fitted + q[i * p + j] * c[j];
    out[i] = y[i] - fitted;
  }
}

void cor_vector(const cor_transform& t, const double* values, std::int32_t n, double* out, cor_scratch& scratch) {
  if (t.method == cor_method::spearman) rank_values(values, n, out, scratch);
  else if (n > 0 && out != values) std::memcpy(out, values, static_cast<std::size_t>(n) * sizeof(double));
  if (t.p > 0) fit_residuals(t, out, out, scratch);
}

}  // namespace cpg
