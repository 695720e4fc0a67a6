#include "assoc/freedman_lane.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "stats/distributions.h"

namespace cpg::assoc {

namespace {

constexpr std::size_t median_bins = 8192;  // over p in [0.25, 0.75]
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
  std::vector<std::uint32_t> inverse(n);
  for (std::size_t first = 0; first < d.count; first += d.per_panel) {
    const std::size_t here = std::min(d.per_panel, d.count - first);
    const std::size_t width_cols = here * d.cols, tiles = (width_cols + perm_tile - 1) / perm_tile;
    std::vector<double> packed(tiles * n * perm_tile, 0.0);
    for (std::size_t j = 0; j < here; ++j) {
      const permutation& pi = perms[first + j];
      for (std::size_t i = 0; i < n; ++i) inverse[pi[i]] = static_cast<std::uint32_t>(i);
      for (std::size_t c = 0; c < d.cols; ++c) {
        const std::size_t col = j * d.cols + c, t = col / perm_tile, lane = col % perm_tile;
        for (std::size_t k = 0; k < n; ++k) packed[(t * n + k) * perm_tile + lane] = d.basis[inverse[k] * d.cols + c];
      }
    }
    d.packed.push_back(std::move(packed));
    d.tiles.push_back(tiles);
  }
  for (std::size_t j = 0; j <= median_bins; ++j)
    d.median_edges.push_back(f_at(0.75 - 0.5 * static_cast<double>(j) / median_bins, d.width, d.df));
  for (std::size_t k = 1; k <= log_bins; ++k) d.log_edges.push_back(f_at(std::pow(10.0, -0.05 * k), d.width, d.df));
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
  t.median_bins.assign(d.count * (d.median_edges.size() + 1), 0);
  t.top.assign(d.count, {});
  t.pooled.assign(d.log_edges.size() + 1, 0);
  return t;
}

void run_panel(const perm_design& d, std::size_t panel, const double* a, const double* rss, const double* f_obs,
               std::size_t rows, std::uint32_t* count_ge, perm_tally& t, std::vector<std::int64_t>& pooled,
               std::vector<double>& scratch) {
  const std::size_t n = static_cast<std::size_t>(d.n), tiles = d.tiles[panel], width = tiles * perm_tile;
  const std::size_t first = panel * d.per_panel, here = std::min(d.per_panel, d.count - first);
  const std::size_t bins = d.median_edges.size() + 1;
  scratch.resize(rows_per_product * width);
  for (std::size_t r0 = 0; r0 < rows; r0 += rows_per_product) {
    const std::size_t block = std::min(rows_per_product, rows - r0);
    panel_product(d.kernel, a + r0 * n, block, n, d.packed[panel].data(), tiles, scratch.data());
    for (std::size_t i = 0; i < block; ++i) {
      const double* u = scratch.data() + i * width;
      std::uint32_t at_least = 0;
      for (std::size_t j = 0; j < here; ++j) {
        const double f = f_of(u + j * d.cols, d.cols, d.width, d.df, rss[r0 + i]);
        if (std::isnan(f)) continue;
        const std::size_t pi = first + j;
        at_least += f >= f_obs[r0 + i];
        t.max_f[pi] = std::max(t.max_f[pi], f);
        const std::size_t b = static_cast<std::size_t>(
            std::upper_bound(d.median_edges.begin(), d.median_edges.end(), f) - d.median_edges.begin());
        ++t.median_bins[pi * bins + b];
        ++pooled[static_cast<std::size_t>(std::upper_bound(d.log_edges.begin(), d.log_edges.end(), f) -
                                          d.log_edges.begin())];
        std::vector<double>& top = t.top[pi];
        if (top.size() < t.top_count) {
          top.push_back(f);
          std::push_heap(top.begin(), top.end(), std::greater<>());
        } else if (f > top.front()) {
          std::pop_heap(top.begin(), top.end(), std::greater<>());
          top.back() = f;
          std::push_heap(top.begin(), top.end(), std::greater<>());
        }
      }
      count_ge[r0 + i] += at_least;
    }
  }
}

std::vector<perm_summary_row> summarise(const perm_design& d, const perm_tally& t, std::size_t tested) {
  std::vector<perm_summary_row> out(d.count);
  const std::size_t bins = d.median_edges.size() + 1;
  const double m = static_cast<double>(tested);
  for (std::size_t pi = 0; pi < d.count; ++pi) {
    perm_summary_row& row = out[pi];
    row.min_p = std::isinf(t.max_f[pi]) && t.max_f[pi] < 0 ? std::nan("") : f_upper_p(t.max_f[pi], d.width, d.df);
    // The median p: the middle block in order of F, placed within its bin.
    const std::uint32_t* counts = &t.median_bins[pi * bins];
    std::uint64_t total = 0;
    for (std::size_t b = 0; b < bins; ++b) total += counts[b];
    row.lambda = std::nan("");
    if (total > 0) {
      const double mid = static_cast<double>(total / 2);
      double before = 0.0, p = 0.0;
      for (std::size_t b = 0; b < bins; ++b) {
        if (before + counts[b] > mid) {
          if (b == 0) p = 0.75;
          else if (b == bins - 1) p = 0.25;
          else {
            const double hi = 0.75 - 0.5 * static_cast<double>(b - 1) / median_bins,
                         lo = 0.75 - 0.5 * static_cast<double>(b) / median_bins;
            p = hi - (hi - lo) * (mid - before + 0.5) / counts[b];
          }
          break;
        }
        before += counts[b];
      }
      row.lambda = chi_squared_upper_quantile(p, 1.0) / 0.454936;
    }
    std::vector<double> top = t.top[pi];
    std::sort(top.begin(), top.end(), std::greater<>());
    for (std::size_t k = 0; k < top.size(); ++k)
      if (f_upper_p(top[k], d.width, d.df) * m / static_cast<double>(k + 1) < 0.05)
        row.fdr_blocks = static_cast<std::int64_t>(k + 1);
  }
  return out;
}

std::vector<double> fwer_p(const perm_tally& t, const std::vector<double>& f_obs) {
  std::vector<double> max_f = t.max_f;
  std::sort(max_f.begin(), max_f.end());
  const double denominator = static_cast<double>(max_f.size() + 1);
  std::vector<double> p(f_obs.size());
  for (std::size_t b = 0; b < f_obs.size(); ++b) {
    const std::size_t below = static_cast<std::size_t>(std::lower_bound(max_f.begin(), max_f.end(), f_obs[b]) - max_f.begin());
    p[b] = std::isnan(f_obs[b]) ? std::nan("") : static_cast<double>(1 + max_f.size() - below) / denominator;
  }
  return p;
}

}  // namespace cpg::assoc
