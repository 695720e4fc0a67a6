#include "assoc/freedman_lane.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "assoc/block_fit.h"
#include "assoc/fdr.h"
#include "stats/distributions.h"

namespace cpg::assoc {

namespace {

constexpr std::size_t log_bins = 600;      // of -log10 p, 0.05 wide: up to 30
constexpr std::size_t rows_per_product = 64;

// The upper-tail quantile of F(width, df): the F whose p is p.
double f_at(double p, int width, int df) {
  return f_upper_quantile(p, width, df);
}

// F from u (cols values: the covariates' part, then the trait's width), as
// every block and permutation computes it, sums in column order.
double f_of(const double* u, std::size_t cols, int width, int df, double rss) {
  double all = 0.0, trait = 0.0;
  for (std::size_t c = 0; c < cols; ++c) all += u[c] * u[c];
  for (std::size_t c = cols - static_cast<std::size_t>(width); c < cols; ++c) trait += u[c] * u[c];
  const double left = rss - all;
  if (!(left > 0.0)) return trait > 0.0 ? INFINITY : std::nan("");
  return (trait / width) / (left / df);
}

}  // namespace

perm_design prepare_permutations(const assoc_model& m, const std::vector<permutation>& perms, perm_kernel kernel) {
  perm_design d;
  d.n = m.d.n, d.p = m.d.p, d.width = m.trait.width(), d.df = m.df;
  d.count = perms.size();
  d.kernel = kernel;
  const std::size_t n = static_cast<std::size_t>(d.n), w = static_cast<std::size_t>(d.width);
  // The design with the trait's columns moved last, and without them.
  design full = m.d, reduced = m.d;
  full.x.erase(full.x.begin() + static_cast<std::ptrdiff_t>(n), full.x.begin() + static_cast<std::ptrdiff_t>((1 + w) * n));
  reduced.x = full.x;
  reduced.p = d.p - d.width;
  full.x.insert(full.x.end(), m.d.x.begin() + static_cast<std::ptrdiff_t>(n),
                m.d.x.begin() + static_cast<std::ptrdiff_t>((1 + w) * n));
  qr_factor f;
  int which = 0;
  factor_qr(reduced, d.reduced, which);
  factor_qr(full, f, which);
  d.cols = static_cast<std::size_t>(d.p) - 1;
  d.basis.assign(n * d.cols, 0.0);
  std::vector<double> e(n);
  for (std::size_t c = 0; c < d.cols; ++c) {
    std::fill(e.begin(), e.end(), 0.0);
    e[c + 1] = 1.0;
    apply_q(f, e.data());
    for (std::size_t i = 0; i < n; ++i) d.basis[i * d.cols + c] = e[i];
  }
  // Panels of about 256 columns: a panel's packed basis stays in the cache
  // while a chunk's residuals stream past it.
  d.per_panel = std::max<std::size_t>(1, 256 / d.cols);
  d.panels = (d.count + d.per_panel - 1) / d.per_panel;
  d.inverse.resize(d.count * n);
  for (std::size_t j = 0; j < d.count; ++j)
    for (std::size_t i = 0; i < n; ++i) d.inverse[j * n + perms[j][i]] = static_cast<std::uint32_t>(i);
  for (std::size_t k = 1; k <= log_bins; ++k) d.log_edges.push_back(f_at(std::pow(10.0, -0.05 * static_cast<double>(k)), d.width, d.df));
  return d;
}

double observed_f(const perm_design& d, const std::vector<double>& y, double* r, double& rss) {
  const std::size_t n = static_cast<std::size_t>(d.n);
  qr_residuals(d.reduced, y.data(), r);
  rss = 0.0;
  for (std::size_t k = 0; k < n; ++k) rss += r[k] * r[k];
  // u = Q'r summed in sample order, as the kernels sum every permutation's.
  std::vector<double> u(d.cols, 0.0);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t c = 0; c < d.cols; ++c) u[c] += r[k] * d.basis[k * d.cols + c];
  return f_of(u.data(), d.cols, d.width, d.df, rss);
}

perm_tally start_tally(const perm_design& d) {
  perm_tally t;
  t.max_f.assign(d.count, -INFINITY);
  t.seen.assign(d.count, 0);
  t.top.assign(d.count, {});
  t.pooled.assign(d.log_edges.size() + 1, 0);
  t.top_count = std::max(min_kept, kept_values / std::max<std::size_t>(1, d.count));
  return t;
}

namespace {

// The panel's tiles of the permuted basis: column j * cols + c is basis
// column c with its rows permuted by the panel's j-th permutation.
std::size_t pack_panel(const perm_design& d, std::size_t panel, std::vector<double>& packed) {
  const std::size_t n = static_cast<std::size_t>(d.n), first = panel * d.per_panel;
  const std::size_t here = std::min(d.per_panel, d.count - first);
  const std::size_t tiles = (here * d.cols + perm_tile - 1) / perm_tile;
  packed.assign(tiles * n * perm_tile, 0.0);
  for (std::size_t j = 0; j < here; ++j) {
    const std::uint32_t* inverse = &d.inverse[(first + j) * n];
    for (std::size_t c = 0; c < d.cols; ++c) {
      const std::size_t col = j * d.cols + c, t = col / perm_tile, lane = col % perm_tile;
      for (std::size_t k = 0; k < n; ++k) packed[(t * n + k) * perm_tile + lane] = d.basis[inverse[k] * d.cols + c];
    }
  }
  return tiles;
}

void keep_top(std::vector<double>& top, std::size_t most, double f) {
  if (top.size() < most) {
    top.push_back(f);
    std::push_heap(top.begin(), top.end(), std::greater<>());
  } else if (f > top.front()) {
    std::pop_heap(top.begin(), top.end(), std::greater<>());
    top.back() = f;
    std::push_heap(top.begin(), top.end(), std::greater<>());
  }
}

}  // namespace

void run_panel(const perm_design& d, std::size_t panel, const double* a, const double* rss, const double* f_obs,
               std::size_t rows, std::uint32_t* count_ge, perm_tally& t, std::vector<std::int64_t>& pooled,
               std::vector<double>& packed, std::vector<double>& scratch) {
  const std::size_t n = static_cast<std::size_t>(d.n);
  const std::size_t tiles = pack_panel(d, panel, packed), width = tiles * perm_tile;
  const std::size_t first = panel * d.per_panel, here = std::min(d.per_panel, d.count - first);
  scratch.resize(rows_per_product * width);
  for (std::size_t r0 = 0; r0 < rows; r0 += rows_per_product) {
    const std::size_t block = std::min(rows_per_product, rows - r0);
    panel_product(d.kernel, a + r0 * n, block, n, packed.data(), tiles, scratch.data());
    for (std::size_t i = 0; i < block; ++i) {
      const double* u = scratch.data() + i * width;
      const double bar = f_obs[r0 + i] * (1.0 - tie_tolerance);
      std::uint32_t at_least = 0;
      for (std::size_t j = 0; j < here; ++j) {
        const double f = f_of(u + j * d.cols, d.cols, d.width, d.df, rss[r0 + i]);
        if (std::isnan(f)) continue;
        const std::size_t pi = first + j;
        at_least += f >= bar;
        t.max_f[pi] = std::max(t.max_f[pi], f);
        ++t.seen[pi];
        ++pooled[static_cast<std::size_t>(std::upper_bound(d.log_edges.begin(), d.log_edges.end(), f) -
                                          d.log_edges.begin())];
        keep_top(t.top[pi], t.top_count, f);
      }
      count_ge[r0 + i] += at_least;
    }
  }
}

double p_of_f(double f, int width, int df) {
  return width == 1 ? two_sided_p(std::sqrt(f), df) : f_upper_p(f, width, df);
}

std::vector<perm_summary_row> summarise(const perm_design& d, const perm_tally& t) {
  std::vector<perm_summary_row> out(d.count);
  std::vector<double> top;
  for (std::size_t pi = 0; pi < d.count; ++pi) {
    perm_summary_row& row = out[pi];
    const std::size_t m = t.seen[pi];
    row.min_p = m == 0 ? std::nan("") : p_of_f(t.max_f[pi], d.width, d.df);
    row.lambda = std::nan("");
    if (m == 0) continue;
    top = t.top[pi];
    std::sort(top.begin(), top.end(), std::greater<>());
    const std::size_t kept = top.size();  // the kept largest of the m
    // The median of the chi-square statistics, as the observed lambda's: the
    // middle one, or the mean of the two middle ones. Ranks beyond those kept
    // are no larger than the last kept, which bounds it.
    const std::size_t upper = (m - 1) / 2, lower = m / 2;  // ranks from the largest
    if (lower < kept) {
      const double median = upper == lower ? chi_square_of_p(p_of_f(top[upper], d.width, d.df))
                                           : (chi_square_of_p(p_of_f(top[lower], d.width, d.df)) +
                                              chi_square_of_p(p_of_f(top[upper], d.width, d.df))) /
                                                 2.0;
      row.lambda = median / 0.454936;
    } else {
      row.lambda = chi_square_of_p(p_of_f(top[kept - 1], d.width, d.df)) / 0.454936;
      row.lambda_at_most = true;
    }
    // Benjamini-Hochberg: the largest k with p_(k) m / k < 0.05. Only a p
    // below 0.05 k / m <= 0.05 kept / m can count, so the scan starts at
    // the last F that might give one (with room for the quantile's rounding).
    const double m_real = static_cast<double>(m);
    const double bar = f_at(std::min(1.0, 0.05 * static_cast<double>(kept) / m_real * (1.0 + 1e-6)), d.width, d.df);
    std::size_t k = static_cast<std::size_t>(std::lower_bound(top.begin(), top.end(), bar, std::greater<>()) - top.begin());
    k = std::min(kept, k + 1);
    for (; k > 0; --k)
      if (m_real / static_cast<double>(k) * p_of_f(top[k - 1], d.width, d.df) < 0.05) break;  // as bh_fdr rounds
    row.fdr_blocks = static_cast<std::int64_t>(k);
    // When not all were kept, a rank beyond them can still count unless the
    // last kept p is 0.05 or more (p_(j) m / j >= p_(kept) for every j > kept).
    row.fdr_at_least = kept < m && p_of_f(top[kept - 1], d.width, d.df) < 0.05;
  }
  return out;
}

std::vector<double> fwer_p(const perm_tally& t, const std::vector<double>& f_obs) {
  std::vector<double> max_f = t.max_f;
  std::sort(max_f.begin(), max_f.end());
  const double denominator = static_cast<double>(max_f.size() + 1);
  std::vector<double> p(f_obs.size());
  for (std::size_t b = 0; b < f_obs.size(); ++b) {
    const double bar = f_obs[b] * (1.0 - tie_tolerance);
    const std::size_t below = static_cast<std::size_t>(std::lower_bound(max_f.begin(), max_f.end(), bar) - max_f.begin());
    p[b] = std::isnan(f_obs[b]) ? std::nan("") : static_cast<double>(1 + max_f.size() - below) / denominator;
  }
  return p;
}

}  // namespace cpg::assoc
