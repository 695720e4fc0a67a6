#include "correlation/cor_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cpg {

void rank_values(const double* values, std::int32_t n, double* out, cor_scratch& scratch) {
  if (n <= 0) return;
  std::vector<std::int32_t>& order = scratch.order;
  order.resize(static_cast<std::size_t>(n));
  // NaNs go last and stay out of the ranking; the sample index breaks ties,
  // so the order is a strict weak one over any values.
  std::int32_t ranked = 0;
  for (std::int32_t i = 0; i < n; ++i)
    if (!std::isnan(values[i])) order[static_cast<std::size_t>(ranked++)] = i;
  std::int32_t last = ranked;
  for (std::int32_t i = 0; i < n; ++i)
    if (std::isnan(values[i])) {
      order[static_cast<std::size_t>(last++)] = i;
      out[i] = std::numeric_limits<double>::quiet_NaN();
    }
  std::sort(order.begin(), order.begin() + ranked, [values](std::int32_t a, std::int32_t b) {
    return values[a] < values[b] || (values[a] == values[b] && a < b);
  });
  for (std::int32_t i = 0; i < ranked;) {
    std::int32_t j = i + 1;
    const double v = values[order[static_cast<std::size_t>(i)]];
    while (j < ranked && values[order[static_cast<std::size_t>(j)]] == v) ++j;
    // Positions i+1 .. j: their mean, exact in a double.
    const double rank = static_cast<double>(static_cast<std::int64_t>(i) + 1 + j) / 2.0;
    for (std::int32_t k = i; k < j; ++k) out[order[static_cast<std::size_t>(k)]] = rank;
    i = j;
  }
}

void cor_vector(const cor_transform& t, const double* values, std::int32_t n, double* out, cor_scratch& scratch) {
  if (t.method == cor_method::spearman) rank_values(values, n, out, scratch);
  else if (n > 0 && out != values) std::memcpy(out, values, static_cast<std::size_t>(n) * sizeof(double));
  if (t.fit != nullptr) qr_residuals(*t.fit, out, out);
}

}  // namespace cpg
