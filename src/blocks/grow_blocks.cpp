#include "blocks/grow_blocks.h"

#include <algorithm>
#include <iterator>

#include <cstring>
#include <limits>
#include <utility>

#include "correlation/calc_cor.h"

namespace cpg {

namespace {

struct pass_state {
  const pass_settings& p;
  const pass_inputs& in;
  cpg_streams& streams;
  block_data_files& files;
  std::vector<double>& block_sum;
  std::vector<double>& next_values;
  block_matrix& matrix;
  block_tables& blocks;
  std::int32_t& block_count;
  console& out;

  std::int32_t site_cursor = 0;
  // Fast path: the statistics of the block's first site and of the look-ahead site.
  site_stats first_stats, next_stats;
  // The next candidates' statistics, taken when a long block took them
  // along, and their sites (-1: none): their own read then uses them.
  struct taken_along {
    site_stats stats[max_candidates - 1];
    std::int32_t site[max_candidates - 1];
    taken_along() { std::fill(std::begin(site), std::end(site), -1); }
  } ahead;
  dev_rows rows;
  std::vector<double> means;
  // Ranks or residuals: the vectors correlated for the first site, the
  // look-ahead site when the streams do not hold it (null transform: the
  // values are).
  const cor_transform* transform;
  std::vector<double> first_cor, next_cor;
  cor_scratch scratch;
};

bool fast(const pass_state& s) { return s.in.path == cor_path::fast; }

// Scan to the next selected site, passing over the others in every stream.
bool scan(pass_state& s) {
  const std::vector<std::int32_t>& select = *s.in.select_sites;
  while (s.site_cursor < s.in.site_count && select[static_cast<std::size_t>(s.site_cursor)] == 0) {
    if (!skip_site_line(s.streams, s.out)) return false;
    ++s.site_cursor;
  }
  return true;
}

// The vector correlated for a site with these values: the values
// themselves, or their transform in `into`.
const double* cor_input(pass_state& s, const double* values, std::vector<double>& into) {
  if (s.transform == nullptr) return values;
  cor_vector(*s.transform, values, s.in.sample_count, into.data(), s.scratch);
  return into.data();
}

// The look-ahead site's correlated vector: the streams compute them ahead,
// but for the read past the last site.
const double* next_cor_input(pass_state& s, const double* values) {
  if (s.transform == nullptr) return values;
  const double* ahead = read_site_cor_values(s.streams);
  return ahead != nullptr ? ahead : cor_input(s, values, s.next_cor);
}

bool read_next(pass_state& s, std::vector<double>& values) {
  if (!read_site_values(s.streams, values.data(), s.out)) return false;
  if (!fast(s)) {
    const double* v = next_cor_input(s, values.data());
    if (v != s.next_cor.data() && v != values.data())
      std::memcpy(s.next_cor.data(), v, static_cast<std::size_t>(s.in.sample_count) * sizeof(double));
    return true;
  }
  for (int j = 0; j < max_candidates - 1; ++j)
    if (s.ahead.site[j] == s.site_cursor) {
      std::swap(s.next_stats, s.ahead.stats[j]);
      s.ahead.site[j] = -1;
      return true;
    }
  compute_site_stats(next_cor_input(s, values.data()), s.in.sample_count, s.next_stats);
  return true;
}

// Straightforward path: the correlated vectors of the first and the look-ahead site.
const double* first_vector(const pass_state& s) {
  return s.transform != nullptr ? s.first_cor.data() : s.block_sum.data();
}
const double* next_vector(const pass_state& s) {
  return s.transform != nullptr ? s.next_cor.data() : s.next_values.data();
}

void copy_row(pass_state& s, std::int32_t r, const double* vector, const site_stats& st) {
  if (fast(s)) set_dev_row(s.rows, r, st);
  else if (s.in.sample_count > 0)
    std::memcpy(matrix_row(s.matrix, r), vector, static_cast<std::size_t>(s.in.sample_count) * sizeof(double));
}

// Whether the look-ahead site lies more than max_gap bases after `last`
// (the read past the last site never does).
bool beyond_gap(const pass_state& s, std::int32_t last) {
  if (s.p.max_gap < 0 || s.site_cursor >= s.in.site_count) return false;
  const std::vector<std::int32_t>& coord = *s.in.site_coord;
  return static_cast<std::int64_t>(coord[static_cast<std::size_t>(s.site_cursor)]) -
             coord[static_cast<std::size_t>(last)] >
         s.p.max_gap;
}

constexpr double no_correlation = -std::numeric_limits<double>::infinity();

void record_block(pass_state& s, std::int32_t first, std::int32_t last, double cor, std::int32_t size,
                  const double* values) {
  s.blocks.block_start_i_cpg.push_back(first);
  s.blocks.block_end_i_cpg.push_back(last);
  s.blocks.block_inter_cor.push_back(cor);
  s.blocks.block_size_select.push_back(size);
  write_block_data(s.files, s.block_count + 1, values);
  ++s.block_count;
}

double mean_cor(pass_state& s, std::int32_t block_n) {
  if (!fast(s)) return calc_mean_cor(s.matrix, next_vector(s), block_n, s.in.sample_count, s.out);
  // On a long block the next candidates, when the read-ahead already holds
  // them, share this step's pass over the rows.
  const site_stats* upcoming[max_candidates - 1];
  std::int32_t upcoming_site[max_candidates - 1];
  int m = 0;
  if (s.rows.ahead.count == 0 && static_cast<std::int64_t>(block_n) * s.in.sample_count >= s.rows.lookahead_products) {
    for (; m < max_candidates - 1; ++m) {
      const double* values = peek_site_values(s.streams, m, upcoming_site[m]);
      if (values == nullptr) break;
      const double* v = s.transform != nullptr ? peek_site_cor_values(s.streams, m) : values;
      compute_site_stats(v, s.in.sample_count, s.ahead.stats[m]);
      s.ahead.site[m] = upcoming_site[m];
      upcoming[m] = &s.ahead.stats[m];
    }
  }
  double mean = fast_mean_cor_ahead(s.rows, s.next_stats, s.site_cursor, block_n, upcoming, upcoming_site, m, s.in.pool);
  print_mean_cor(s.out, block_n, mean);
  return mean;
}

}  // namespace

bool grow_blocks(const pass_settings& p, const pass_inputs& in, cpg_streams& streams, block_data_files& files,
                 std::vector<double>& block_sum, std::vector<double>& next_values, block_matrix& cpg_data_matrix,
                 block_tables& blocks, std::int32_t& block_count, console& out) {
  pass_state s{p,  in, streams, files, block_sum, next_values, cpg_data_matrix, blocks, block_count, out, 0, {}, {},
               {}, {}, {}, transforms(in.transform) ? in.transform : nullptr, {}, {}, {}};
  const std::int32_t n = in.sample_count;
  const std::size_t un = static_cast<std::size_t>(n);
  block_sum.resize(un);
  next_values.resize(un);
  s.means.resize(un);
  if (s.transform != nullptr)
    for (std::vector<double>* v : {&s.first_cor, &s.next_cor}) v->resize(un);
  reset_dev_rows(s.rows, n, in.kernel);
  s.rows.parallel_products = in.tuning.parallel_products;
  s.rows.lookahead_products = in.tuning.lookahead_products;
  files.pending_max = in.tuning.pending_values > 0 ? in.tuning.pending_values : 1;
  streams.batch_slots_wanted = in.tuning.batch_slots;
  plan_reads(streams, in.select_sites->data(), in.site_count, in.read_pool,
             in.coord != nullptr ? in.coord->data() : nullptr, in.strict, s.transform);

  bool have_first_values = false;
  std::int32_t last_added_site = 0, previous_n = 0;
  block_count = 0;

  while (s.site_cursor < in.site_count) {
    if (in.progress != nullptr) tick_progress(*in.progress, in.site_count, s.site_cursor, block_count);
    forget_lookahead(s.rows);  // a new block: its rows are not those the sums were taken with
    std::int32_t block_n = 2, low_cor_run = 0;
    double previous_cor = 0.0;
    bool grew = false, one_site = false;

    if (!scan(s)) return false;
    if (s.site_cursor >= in.site_count) break;
    // The first site: read for the first block, else the look-ahead site
    // the previous block refused.
    if (!have_first_values) {
      if (!read_next(s, block_sum)) return false;
      have_first_values = true;
    } else {
      block_sum = next_values;
    }
    std::swap(s.first_stats, s.next_stats);
    std::swap(s.first_cor, s.next_cor);
    const std::int32_t first_site = s.site_cursor;

    ++s.site_cursor;
    if (!scan(s) || !read_next(s, next_values)) return false;
    double running_cor = beyond_gap(s, first_site) ? no_correlation
                         : fast(s)                   ? pair_cor(s.first_stats, s.next_stats, n)
                                                     : calc_cor(first_vector(s), next_vector(s), n);

    if (running_cor < p.min_mean_block_cor) {
      record_block(s, first_site, first_site, missing_code, 1, block_sum.data());
      one_site = true;
    } else {
      copy_row(s, 0, first_vector(s), s.first_stats);
      copy_row(s, 1, next_vector(s), s.next_stats);
    }

    while (running_cor > p.min_mean_block_cor && s.site_cursor < in.site_count &&
           low_cor_run <= p.min_n_new_block_cor) {
      for (std::size_t k = 0; k < un; ++k) block_sum[k] = block_sum[k] + next_values[k];
      last_added_site = s.site_cursor;
      ++s.site_cursor;
      if (!scan(s) || !read_next(s, next_values)) return false;
      double new_site_cor = beyond_gap(s, last_added_site) ? no_correlation : mean_cor(s, block_n);
      if (new_site_cor < p.min_new_block_cor) ++low_cor_run;
      else low_cor_run = 0;
      // 64-bit so that blocks past 65,535 sites keep the exact pair count.
      std::int64_t pair_count = static_cast<std::int64_t>(block_n - 1) * block_n / 2;
      double pair_weight = static_cast<double>(pair_count) / static_cast<double>(block_n + pair_count);
      previous_cor = running_cor;
      running_cor = (1 - pair_weight) * new_site_cor + pair_weight * previous_cor;
      copy_row(s, block_n, next_vector(s), s.next_stats);
      if (in.progress != nullptr && (block_n & 255) == 0) tick_progress(*in.progress, in.site_count, s.site_cursor, block_count);
      previous_n = block_n;
      ++block_n;
      grew = true;
    }

    if (previous_cor > p.min_mean_block_cor) {
      if (grew) {
        const double sites = static_cast<double>(block_n - 1);
        for (std::size_t k = 0; k < un; ++k) s.means[k] = block_sum[k] / sites;
        record_block(s, first_site, last_added_site, previous_cor, previous_n, s.means.data());
      } else if (!one_site) {
        // Only a negative threshold gets here: a block that took no growth
        // step is its first site alone, recorded once.
        record_block(s, first_site, first_site, missing_code, 1, block_sum.data());
      }
    }
  }
  return true;
}

}  // namespace cpg
