/*
 * Computes the correlations the block pass asks for, in one of two kinds. The reference kind
 * copies each block site's correlated vector into a matrix row and correlates pairwise; the fast
 * kind keeps per-site statistics as deviation rows. The correlator carries the first site's and
 * the candidate's vectors or statistics between calls. It must be started first; then each read
 * candidate is taken in, becomes the first site when a block opens, and has its row kept once it
 * joins.
 */
#include "correlation/correlator.h"

#include <cstring>
#include <utility>

#include "correlation/calc_cor.h"
#include "tables/tables.h"

namespace cpg {

namespace {

// The vector correlated for a site with these values: the values
// themselves, or their transform in `into`.
const double* cor_input(correlator& c, const double* values, std::vector<double>& into) {
  // With no transform the site's own values are correlated, so `into` is not written.
  if (c.transform == nullptr) return values;
  cor_vector(*c.transform, values, c.n, into.data(), c.scratch);
  return into.data();
}

// The candidate's correlated vector: the source computes them ahead, but
// for the read past the last site.
const double* next_cor_input(correlator& c, site_source& src, const double* values) {
  if (c.transform == nullptr) return values;
  // Null only for the read past the last site; the vector is then computed here into next_cor.
  const double* ahead = read_cor_values(src);
  return ahead != nullptr ? ahead : cor_input(c, values, c.next_cor);
}

// Reference kind: the correlated vectors of the first site and the candidate.
const double* first_vector(const correlator& c, const double* first_values) {
  // first_cor holds the first site's vector only after candidate_is_first swapped it in from
  // next_cor.
  return c.transform != nullptr ? c.first_cor.data() : first_values;
}
const double* next_vector(const correlator& c, const double* next_values) {
  return c.transform != nullptr ? c.next_cor.data() : next_values;
}

void copy_row(correlator& c, std::int32_t r, const double* vector, const site_stats& st) {
  // The fast kind stores only the statistics; the reference kind copies all n values into matrix
  // row r.
  if (c.kind == cor_kind::fast) set_dev_row(c.rows, r, st);
  else if (c.n > 0)
    std::memcpy(matrix_row(c.matrix, r), vector, static_cast<std::size_t>(c.n) * sizeof(double));
}

}  // namespace

void start_correlator(correlator& c, cor_kind kind, std::int32_t n, cor_kernel kernel, const cor_transform* transform,
                      workers* pool, std::int64_t parallel_products, std::int64_t lookahead_products) {
  c.kind = kind;
  c.n = n;
  // A transform that changes nothing is dropped, so every later null test also skips it.
  c.transform = transforms(transform) ? transform : nullptr;
  c.pool = pool;
  if (c.transform != nullptr)
    for (std::vector<double>* v : {&c.first_cor, &c.next_cor}) v->resize(static_cast<std::size_t>(n));
  // Only the reference kind uses the matrix, shaped for max_block_size rows.
  if (kind == cor_kind::reference) shape_matrix(c.matrix, max_block_size, n);
  reset_dev_rows(c.rows, n, kernel);
  c.rows.parallel_products = parallel_products;
  c.rows.lookahead_products = lookahead_products;
}

void take_candidate(correlator& c, site_source& src, const double* values) {
  if (c.kind != cor_kind::fast) {
    const double* v = next_cor_input(c, src, values);
    // The vector must end in next_cor; it is copied only when it came from the source's buffer.
    if (v != c.next_cor.data() && v != values)
      std::memcpy(c.next_cor.data(), v, static_cast<std::size_t>(c.n) * sizeof(double));
    return;
  }
  for (int j = 0; j < max_candidates - 1; ++j)
    if (c.ahead.site[j] == src.at) {
      std::swap(c.next_stats, c.ahead.stats[j]);
      c.ahead.site[j] = -1;
      return;
    }
  compute_site_stats(next_cor_input(c, src, values), c.n, c.next_stats);
}

void candidate_is_first(correlator& c) {
  // Swapping keeps both buffers allocated; the next take_candidate overwrites the old first's
  // data.
  std::swap(c.first_stats, c.next_stats);
  std::swap(c.first_cor, c.next_cor);
}

double first_pair_cor(const correlator& c, const double* first_values, const double* next_values) {
  if (c.kind == cor_kind::fast) return pair_cor(c.first_stats, c.next_stats, c.n);
  return calc_cor(first_vector(c, first_values), next_vector(c, next_values), c.n);
}

void keep_first_pair(correlator& c, const double* first_values, const double* next_values) {
  copy_row(c, 0, first_vector(c, first_values), c.first_stats);
  copy_row(c, 1, next_vector(c, next_values), c.next_stats);
}

void keep_candidate(correlator& c, std::int32_t r, const double* next_values) {
  copy_row(c, r, next_vector(c, next_values), c.next_stats);
}

double candidate_mean_cor(correlator& c, site_source& src, std::int32_t block_n, const double* next_values,
                          console& out) {
  if (c.kind != cor_kind::fast) return calc_mean_cor(c.matrix, next_vector(c, next_values), block_n, c.n, out);
  // On a long block the next candidates, when the read-ahead already holds
  // them, share this step's pass over the rows.
  const site_stats* upcoming[max_candidates - 1];
  std::int32_t upcoming_site[max_candidates - 1];
  int m = 0;
  // Looks ahead only when no shared pass is pending and the work reaches lookahead_products:
  // block_n 100 and n 500 give 50,000 products.
  if (c.rows.ahead.count == 0 && static_cast<std::int64_t>(block_n) * c.n >= c.rows.lookahead_products) {
    for (; m < max_candidates - 1; ++m) {
      const double* values = peek_site(src, m, upcoming_site[m]);
      // m counts the consecutive upcoming sites the read-ahead already holds.
      if (values == nullptr) break;
      const double* v = c.transform != nullptr ? peek_cor_values(src, m) : values;
      compute_site_stats(v, c.n, c.ahead.stats[m]);
      c.ahead.site[m] = upcoming_site[m];
      upcoming[m] = &c.ahead.stats[m];
    }
  }
  double mean = fast_mean_cor_ahead(c.rows, c.next_stats, src.at, block_n, upcoming, upcoming_site, m, c.pool);
  print_mean_cor(out, block_n, mean);
  return mean;
}

}  // namespace cpg
