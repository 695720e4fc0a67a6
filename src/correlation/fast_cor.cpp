/*
 * Computes the block correlations from per-site deviations and roots rather than raw values.
 * compute_site_stats turns one site's values into deviations and a root; set_dev_row copies them
 * into one lane of the interleaved row store. fast_mean_cor then runs a pass over the row groups
 * with the chosen kernel, turns each row's sum into a correlation, and averages them in row order.
 * fast_mean_cor_ahead can push the next candidates through the same pass and keep their per-row
 * correlations in rows.ahead, so their own later steps only cover rows added since.
 * forget_lookahead must be called when a block closes so held results are not reused.
 */
#include "correlation/fast_cor.h"

#include <algorithm>
#include <cmath>

#include "correlation/calc_cor.h"

#if defined(__x86_64__) || defined(__i386__)
#define CPG_COR_X86 1
#endif

namespace cpg {

// The mean and the sum of squares are each added left to right in sample order, so the deviations
// and the root depend on this site alone and can be reused with any partner.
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

// The product sum runs in sample order, the same order each SIMD lane keeps, so a pair computed
// here and a row computed by a kernel give the same sum.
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

// __builtin_cpu_supports queries the running CPU, so a build with the AVX kernels still reports
// false on a CPU without them; the scalar kernel is always available.
bool cor_kernel_supported(cor_kernel k) {
  switch (k) {
#ifdef CPG_COR_X86
    case cor_kernel::avx512: return __builtin_cpu_supports("avx512f");
    case cor_kernel::avx2: return __builtin_cpu_supports("avx2");
#else
    case cor_kernel::avx512:
    case cor_kernel::avx2: return false;
#endif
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
  // Row r sits in group r/8, lane r%8. For example r = 11 with n = 5 gives group 1, lane 3, and
  // its sample i lands at 40 + i*8 + 3.
  const std::size_t group = static_cast<std::size_t>(r / row_lanes), lane = static_cast<std::size_t>(r % row_lanes);
  const std::size_t group_size = n * row_lanes;
  // Growing by whole groups fills unused lanes with zeros; their sums are computed but never
  // turned into correlations, because run_pass stops at the row count.
  if (rows.dev.size() < (group + 1) * group_size) rows.dev.resize((group + 1) * group_size, 0.0);
  if (rows.root.size() <= static_cast<std::size_t>(r)) rows.root.resize(static_cast<std::size_t>(r) + 1);
  double* g = rows.dev.data() + group * group_size;
  for (std::size_t i = 0; i < n; ++i) g[i * row_lanes + lane] = st.dev[i];
  rows.root[static_cast<std::size_t>(r)] = st.root;
}

namespace {

// One pass's work over row groups [g0, g1): the sums of the candidates
// with those rows, then the rows' correlations with each candidate.
struct pass_job {
  const dev_rows* rows;
  const double* const* dy;
  const double* roots;  // the candidates'
  int m;
  std::int32_t count;   // rows in the block
  double* const* sums;
  double* const* cors;
};

void run_pass(const pass_job& j, std::int32_t g0, std::int32_t g1) {
  const dev_rows& rows = *j.rows;
  const std::size_t group_size = static_cast<std::size_t>(rows.n) * row_lanes;
  double* at[max_candidates];
  // The kernel writes group g at out[g*8 + l] relative to the pointer it receives, so the output
  // pointer and the dev pointer are both moved to group g0 to keep sums indexed by global row.
  for (int c = 0; c < j.m; ++c) at[c] = j.sums[c] + static_cast<std::size_t>(g0) * row_lanes;
  dot_groups_multi_for(rows.kernel)(rows.dev.data() + static_cast<std::size_t>(g0) * group_size, j.dy, j.m, rows.n,
                                    g1 - g0, at);
  // The last group may be partly filled, so correlations stop at count. For example, count 13 with
  // g1 = 2 stops at row 13, not 16.
  const std::int32_t r1 = std::min(j.count, g1 * row_lanes);
  for (int c = 0; c < j.m; ++c)
    for (std::int32_t r = g0 * row_lanes; r < r1; ++r)
      j.cors[c][r] = cor_from_sums(j.sums[c][r], rows.root[static_cast<std::size_t>(r)], j.roots[c]);
}

// The pass over row groups [g0, groups), shared among the pool's workers
// when it is large: the quotients are spread with the products, and only
// the sum in row order is left to the caller.
void multi_pass(const pass_job& j, std::int32_t g0, std::int32_t groups, workers* pool) {
  // Work is split into items of eight groups. For example groups 20 and g0 0 give items [0,8),
  // [8,16) and [16,20); each item writes only its own rows, so the items share no output.
  constexpr std::int32_t groups_per_item = 8;
  const std::int64_t products =
      static_cast<std::int64_t>(groups - g0) * static_cast<std::int64_t>(j.rows->n) * row_lanes;
  // The pool is used only when it has more than one worker and the step's products reach
  // parallel_products; otherwise the caller's thread runs the whole range, and an empty range does
  // nothing.
  if (pool != nullptr && worker_count(*pool) > 1 && products >= j.rows->parallel_products) {
    const int items = (groups - g0 + groups_per_item - 1) / groups_per_item;
    for_each_index(*pool, items, [&](int item) {
      const std::int32_t a = g0 + item * groups_per_item;
      run_pass(j, a, std::min(groups, a + groups_per_item));
    });
  } else if (groups > g0) {
    run_pass(j, g0, groups);
  }
}

// The mean of the correlations, added in row order.
double mean_in_row_order(const std::vector<double>& cor, std::int32_t count) {
  double s = 0.0;
  for (std::int32_t r = 0; r < count; ++r) s = s + cor[static_cast<std::size_t>(r)];
  return s / static_cast<double>(count);
}

// The candidate's correlations with row groups [g0, groups) into rows.cor.
void candidate_pass(dev_rows& rows, const site_stats& candidate, std::int32_t count, std::int32_t g0,
                    std::int32_t groups, workers* pool) {
  const double* dy = candidate.dev.data();
  double* sums = rows.sxy.data();
  double* cors = rows.cor.data();
  multi_pass({&rows, &dy, &candidate.root, 1, count, &sums, &cors}, g0, groups, pool);
}

// Room for the rows of whole groups.
void size_for(std::vector<double>& v, std::int32_t groups) { v.resize(static_cast<std::size_t>(groups) * row_lanes); }

}  // namespace

double fast_mean_cor(dev_rows& rows, const site_stats& candidate, std::int32_t count, workers* pool) {
  // Rounds up to whole groups. For example count 17 gives 3 groups, and the scratch vectors hold
  // 24 entries.
  const std::int32_t groups = (count + row_lanes - 1) / row_lanes;
  size_for(rows.sxy, groups);
  size_for(rows.cor, groups);
  candidate_pass(rows, candidate, count, 0, groups, pool);
  return mean_in_row_order(rows.cor, count);
}

void forget_lookahead(dev_rows& rows) { rows.ahead.count = 0; }

double fast_mean_cor_ahead(dev_rows& rows, const site_stats& candidate, std::int32_t site, std::int32_t count,
                           const site_stats* const* upcoming, const std::int32_t* upcoming_site, int m,
                           workers* pool) {
  lookahead& a = rows.ahead;
  // Held results are used only when the first held site is this candidate and the block has not
  // become shorter than the rows they cover; otherwise they are dropped.
  if (!(a.count > 0 && a.site[0] == site && a.rows_done <= count)) {
    a.count = 0;
    if (m > max_candidates - 1) m = max_candidates - 1;
    // Look-ahead is skipped on short blocks. For example 100 rows of 50 samples is 5000 products,
    // below the default 8192, so the plain pass runs.
    if (static_cast<std::int64_t>(count) * rows.n < rows.lookahead_products) m = 0;
    if (m == 0) return fast_mean_cor(rows, candidate, count, pool);
  }
  const std::int32_t groups = (count + row_lanes - 1) / row_lanes;
  size_for(rows.sxy, groups);
  if (a.count > 0) {
    // Held: the correlations with the rows summed before are kept; only the
    // groups from the first row not yet summed are new.
    std::swap(rows.cor, a.cors[0]);
    for (int c = 0; c + 1 < a.count; ++c) {
      std::swap(a.cors[c], a.cors[c + 1]);
      a.site[c] = a.site[c + 1];
    }
    --a.count;
    size_for(rows.cor, groups);
    // The pass restarts at the group that contains rows_done. Rows of that group already held are
    // recomputed with the same sums, so they keep the same bits. rows_done is left unchanged, so
    // each later held candidate resumes from the same row.
    candidate_pass(rows, candidate, count, a.rows_done / row_lanes, groups, pool);
  } else {
    // This step's pass over the rows takes the next candidates along.
    size_for(rows.cor, groups);
    // Slot 0 is the candidate itself and slots 1..m are the upcoming sites, so held entry c pairs
    // with pass slot c+1.
    const double* dy[max_candidates] = {candidate.dev.data()};
    double roots[max_candidates] = {candidate.root};
    double* sums[max_candidates] = {rows.sxy.data()};
    double* cors[max_candidates] = {rows.cor.data()};
    for (int c = 0; c < m; ++c) {
      dy[c + 1] = upcoming[c]->dev.data();
      roots[c + 1] = upcoming[c]->root;
      size_for(a.sums[c], groups);
      size_for(a.cors[c], groups);
      sums[c + 1] = a.sums[c].data();
      cors[c + 1] = a.cors[c].data();
      a.site[c] = upcoming_site[c];
    }
    multi_pass({&rows, dy, roots, m + 1, count, sums, cors}, 0, groups, pool);
    a.count = m;
    a.rows_done = count;
  }
  return mean_in_row_order(rows.cor, count);
}

}  // namespace cpg
