// The fast form of the block's correlations, bit for bit equal to calc_cor.
// A site's mean, deviations and root of its sum of squared deviations do not
// depend on the site it is correlated with, so they are computed once per
// site; what remains per pair is the sum of products of deviations, in
// sample order. The rows of a block are kept in groups of eight so that one
// SIMD lane carries one row: every row keeps its own summation order.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/workers.h"

namespace cpg {

struct site_stats {
  std::vector<double> dev;  // value - mean, per sample
  double root = 0.0;        // square root of the sum of squared deviations
};

void compute_site_stats(const double* values, std::int32_t n, site_stats& st);
// Equals calc_cor(x values, y values, n).
double pair_cor(const site_stats& x, const site_stats& y, std::int32_t n);

inline constexpr std::int32_t row_lanes = 8;

enum class cor_kernel { scalar, avx2, avx512 };

// The best kernel this CPU runs; every kernel gives the same bits.
cor_kernel best_cor_kernel();
bool cor_kernel_supported(cor_kernel k);
const char* cor_kernel_name(cor_kernel k);

// Up to this many candidates share one pass over a long block's rows.
inline constexpr int max_candidates = 8;

// The sums of the next candidates with a long block's rows, taken in the
// same pass over the rows as an earlier candidate's: the steps that follow
// only add the rows that came since. Valid while the block grows; forgotten
// when it closes.
struct lookahead {
  int count = 0;               // candidates held, in site order
  std::int32_t rows_done = 0;  // rows [0, rows_done) are correlated with each
  std::int32_t site[max_candidates - 1] = {};
  std::vector<double> cors[max_candidates - 1];  // per row
  std::vector<double> sums[max_candidates - 1];  // scratch of the pass
};

struct dev_rows {
  std::int32_t n = 0;        // samples
  std::vector<double> dev;   // group g at g*n*8: sample i, lane l at i*8 + l
  std::vector<double> root;  // per row
  std::vector<double> sxy;   // per row, scratch of the last mean
  std::vector<double> cor;   // per row, the correlations of the last mean
  cor_kernel kernel = cor_kernel::scalar;
  // Products per step from which a pool shares the rows: below it a second
  // thread costs more in hand-over than it saves.
  std::int64_t parallel_products = 1 << 18;
  // Rows times samples from which a step is worth taking the next candidates along.
  std::int64_t lookahead_products = 1 << 13;
  lookahead ahead;
};

void reset_dev_rows(dev_rows& rows, std::int32_t n, cor_kernel kernel);
void set_dev_row(dev_rows& rows, std::int32_t r, const site_stats& st);

// Mean of the correlations of the candidate with rows 0 .. count-1, added
// in row order; equal to calc_mean_cor's result. Long blocks share their
// rows among the workers when a pool is given.
double fast_mean_cor(dev_rows& rows, const site_stats& candidate, std::int32_t count, workers* pool);

// As fast_mean_cor for the candidate at site `site`, the same bits. upcoming
// holds the statistics of the next m selected sites (at upcoming_site): on a
// long block their sums with the rows are taken in the same pass and kept
// for their own steps.
double fast_mean_cor_ahead(dev_rows& rows, const site_stats& candidate, std::int32_t site, std::int32_t count,
                           const site_stats* const* upcoming, const std::int32_t* upcoming_site, int m,
                           workers* pool);
void forget_lookahead(dev_rows& rows);

// Sums of products of deviations of `groups` row groups with each of m (1
// to max_candidates) candidates in one pass over the rows: candidate c's
// sums into out[c][g*8 + l], each in sample order.
using dot_groups_multi_fn = void (*)(const double* dev, const double* const* dy, int m, std::int32_t n,
                                     std::int32_t groups, double* const* out);
dot_groups_multi_fn dot_groups_multi_for(cor_kernel k);

}  // namespace cpg
