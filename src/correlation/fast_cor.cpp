#include "correlation/fast_cor.h"

#include <algorithm>
#include <cmath>

#include "correlation/calc_cor.h"

namespace cpg {

void compute_site_stats(const double* values, std::int32_t n, site_stats& st) {
  st.dev.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  double s = 0.0;
  for (std::int32_t i = 0; i < n; ++i) s = s + values[i];
  double mean = s / n;
  double ss = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    double d = values[i] - mean;
    st.dev[static_cast<std::size_t>(i)] = d;
    ss = ss + d * d;
  }
  st.root = std::sqrt(ss);
}

double pair_cor(const site_stats& x, const site_stats& y, std::int32_t n) {
  double sxy = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sxy = sxy + x.dev[static_cast<std::size_t>(i)] * y.dev[static_cast<std::size_t>(i)];
  return cor_from_sums(sxy, x.root, y.root);
}

const char* cor_kernel_name(cor_kernel k) {
  switch (k) {
    case cor_kernel::avx512: return "avx512";
    case cor_kernel::avx2: return "avx2";
    default: return "scalar";
  }
}

bool cor_kernel_supported(cor_kernel k) {
  switch (k) {
    case cor_kernel::avx512: return __builtin_cpu_supports("avx512f");
    case cor_kernel::avx2: return __builtin_cpu_supports("avx2");
    default: return true;
  }
}

cor_kernel best_cor_kernel() {
  if (cor_kernel_supported(cor_kernel::avx512)) return cor_kernel::avx512;
  if (cor_kernel_supported(cor_kernel::avx2)) return cor_kernel::avx2;
  return cor_kernel::scalar;
}

void reset_dev_rows(dev_rows& rows, std::int32_t n, cor_kernel kernel) {
  rows.n = n;
  rows.kernel = kernel;
  rows.dev.clear();
  rows.root.clear();
}

void set_dev_row(dev_rows& rows, std::int32_t r, const site_stats& st) {
  const std::size_t n = static_cast<std::size_t>(rows.n);
  const std::size_t group = static_cast<std::size_t>(r / row_lanes), lane = static_cast<std::size_t>(r % row_lanes);
  const std::size_t group_size = n * row_lanes;
  if (rows.dev.size() < (group + 1) * group_size) rows.dev.resize((group + 1) * group_size, 0.0);
  if (rows.root.size() <= static_cast<std::size_t>(r)) rows.root.resize(static_cast<std::size_t>(r) + 1);
  double* g = rows.dev.data() + group * group_size;
  for (std::size_t i = 0; i < n; ++i) g[i * row_lanes + lane] = st.dev[i];
  rows.root[static_cast<std::size_t>(r)] = st.root;
}

namespace {

// Sums of the candidates (dy[0 .. m)) with row groups [0, groups) into
// out[c], shared among the pool's workers when the pass is large.
void multi_sums(dev_rows& rows, const double* const* dy, int m, std::int32_t groups, double* const* out,
                workers* pool) {
  const std::size_t group_size = static_cast<std::size_t>(rows.n) * row_lanes;
  dot_groups_multi_fn dot = dot_groups_multi_for(rows.kernel);
  constexpr std::int32_t groups_per_item = 8;
  std::int64_t products = static_cast<std::int64_t>(groups) * static_cast<std::int64_t>(group_size);
  if (pool != nullptr && worker_count(*pool) > 1 && products >= rows.parallel_products) {
    int items = (groups + groups_per_item - 1) / groups_per_item;
    for_each_index(*pool, items, [&](int item) {
      std::int32_t g0 = item * groups_per_item;
      std::int32_t g1 = std::min(groups, g0 + groups_per_item);
      double* at[max_candidates];
      for (int c = 0; c < m; ++c) at[c] = out[c] + static_cast<std::size_t>(g0) * row_lanes;
      dot(rows.dev.data() + static_cast<std::size_t>(g0) * group_size, dy, m, rows.n, g1 - g0, at);
    });
  } else if (groups > 0) {
    dot(rows.dev.data(), dy, m, rows.n, groups, out);
  }
}

// The mean of the correlations from rows.sxy, added in row order.
double mean_of_sums(const dev_rows& rows, const site_stats& candidate, std::int32_t count) {
  double s = 0.0;
  for (std::int32_t r = 0; r < count; ++r)
    s = s + cor_from_sums(rows.sxy[static_cast<std::size_t>(r)], rows.root[static_cast<std::size_t>(r)], candidate.root);
  return s / static_cast<double>(count);
}

}  // namespace

double fast_mean_cor(dev_rows& rows, const site_stats& candidate, std::int32_t count, workers* pool) {
  const std::int32_t groups = (count + row_lanes - 1) / row_lanes;
  rows.sxy.resize(static_cast<std::size_t>(groups) * row_lanes);
  const double* dy = candidate.dev.data();
  double* out = rows.sxy.data();
  multi_sums(rows, &dy, 1, groups, &out, pool);
  return mean_of_sums(rows, candidate, count);
}

void forget_lookahead(dev_rows& rows) { rows.ahead.count = 0; }

double fast_mean_cor_ahead(dev_rows& rows, const site_stats& candidate, std::int32_t site, std::int32_t count,
                           const site_stats* const* upcoming, const std::int32_t* upcoming_site, int m,
                           workers* pool) {
  lookahead& a = rows.ahead;
  if (!(a.count > 0 && a.site[0] == site && a.rows_done <= count)) {
    a.count = 0;
    if (m > max_candidates - 1) m = max_candidates - 1;
    if (static_cast<std::int64_t>(count) * rows.n < rows.lookahead_products) m = 0;
    if (m == 0) return fast_mean_cor(rows, candidate, count, pool);
  }
  const std::int32_t groups = (count + row_lanes - 1) / row_lanes;
  rows.sxy.resize(static_cast<std::size_t>(groups) * row_lanes);
  if (a.count > 0) {
    // Held: only the groups from the first row not yet summed are new.
    const std::int32_t g0 = a.rows_done / row_lanes;
    const std::size_t group_size = static_cast<std::size_t>(rows.n) * row_lanes;
    std::copy(a.sums[0].begin(), a.sums[0].begin() + static_cast<std::ptrdiff_t>(g0) * row_lanes, rows.sxy.begin());
    if (groups > g0)
      dot_groups_for(rows.kernel)(rows.dev.data() + static_cast<std::size_t>(g0) * group_size, candidate.dev.data(),
                                  rows.n, groups - g0, rows.sxy.data() + static_cast<std::size_t>(g0) * row_lanes);
    std::swap(a.sums[0], a.sums[1]);
    std::swap(a.sums[1], a.sums[2]);
    a.site[0] = a.site[1];
    a.site[1] = a.site[2];
    --a.count;
  } else {
    // This step's pass over the rows takes the next candidates along.
    const double* dy[max_candidates] = {candidate.dev.data()};
    double* out[max_candidates] = {rows.sxy.data()};
    for (int c = 0; c < m; ++c) {
      dy[c + 1] = upcoming[c]->dev.data();
      a.sums[c].resize(static_cast<std::size_t>(groups) * row_lanes);
      out[c + 1] = a.sums[c].data();
      a.site[c] = upcoming_site[c];
    }
    multi_sums(rows, dy, m + 1, groups, out, pool);
    a.count = m;
    a.rows_done = count;
  }
  return mean_of_sums(rows, candidate, count);
}

}  // namespace cpg
