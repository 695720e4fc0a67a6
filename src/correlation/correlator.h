// The block pass's correlations: the candidate (the look-ahead site) with
// the block's first site, and the candidate's mean correlation with every
// site of the block. Two kinds give the same bits: the reference kind keeps
// the block's correlated vectors as rows and runs the defining calc_cor per
// pair; the fast kind keeps each site's deviations and root once (fast_cor.h)
// and shares long blocks' steps. The kind is read once per site, never per
// pair. Each correlator owns its scratch.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "correlation/block_matrix.h"
#include "correlation/cor_values.h"
#include "correlation/fast_cor.h"
#include "input/site_source.h"
#include "platform/workers.h"
#include "text/console.h"

namespace cpg {

enum class cor_kind { fast, reference };

struct correlator {
  cor_kind kind = cor_kind::fast;
  std::int32_t n = 0;                        // samples
  const cor_transform* transform = nullptr;  // ranks or residuals; null: the values are correlated
  workers* pool = nullptr;                   // shares long blocks' steps (fast kind)
  cor_scratch scratch;
  // With a transform, the correlated vectors of the first site and of the
  // candidate (without one the values are).
  std::vector<double> first_cor, next_cor;
  // Reference kind: the block's vectors, a row per site.
  block_matrix matrix;
  // Fast kind: the statistics of the first site and of the candidate, the
  // block's rows, and the next candidates' statistics when a long block took
  // them along (their sites, -1: none), used by their own reads.
  site_stats first_stats, next_stats;
  dev_rows rows;
  struct taken_along {
    site_stats stats[max_candidates - 1];
    std::int32_t site[max_candidates - 1];
    taken_along() { std::fill(std::begin(site), std::end(site), -1); }
  } ahead;
};

// parallel_products, lookahead_products: from how many products per step
// the pool takes part and the next candidates share the step (fast kind).
void start_correlator(correlator& c, cor_kind kind, std::int32_t n, cor_kernel kernel, const cor_transform* transform,
                      workers* pool, std::int64_t parallel_products, std::int64_t lookahead_products);

// A new block: what long steps kept belongs to the block before.
inline void start_block(correlator& c) { forget_lookahead(c.rows); }

// The candidate just read from the source at its site `src.at`, values its
// values: what its correlations need.
void take_candidate(correlator& c, site_source& src, const double* values);
// The candidate refused by the block before starts the next one.
void candidate_is_first(correlator& c);

// The candidate with the first site (values of each for the reference kind).
double first_pair_cor(const correlator& c, const double* first_values, const double* next_values);
// The first site and the candidate become the block's rows 0 and 1; the
// candidate alone row r.
void keep_first_pair(correlator& c, const double* first_values, const double* next_values);
void keep_candidate(correlator& c, std::int32_t r, const double* next_values);

// The candidate's mean correlation with rows 0 .. block_n-1, said as a
// mean_cor line on out.
double candidate_mean_cor(correlator& c, site_source& src, std::int32_t block_n, const double* next_values,
                          console& out);

}  // namespace cpg
