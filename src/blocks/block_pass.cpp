#include "blocks/block_pass.h"

#include <limits>
#include <string>

namespace cpg {

namespace {

// Whether the candidate lies more than max_gap bases after `last` (the read
// past the last site never does).
bool beyond_gap(const block_pass& s, std::int32_t last) {
  if (s.settings.max_gap < 0 || s.source.at >= s.source.site_count) return false;
  const std::vector<std::int32_t>& coord = *s.site_coord;
  return static_cast<std::int64_t>(coord[static_cast<std::size_t>(s.source.at)]) -
             coord[static_cast<std::size_t>(last)] >
         s.settings.max_gap;
}

constexpr double no_correlation = -std::numeric_limits<double>::infinity();

// The progress line: sites done of the chromosome's, blocks, the time gone
// and the time left. Built only when it would be shown.
void show_pass_progress(progress_meter& p, std::int64_t total_sites, std::int64_t sites_done, std::int64_t blocks) {
  if (!progress_due(p)) return;
  double elapsed = progress_elapsed(p);
  std::string line = std::to_string(sites_done) + " of " + std::to_string(total_sites) + " sites, " +
                     std::to_string(blocks) + " blocks, " + clock_text(elapsed) + " elapsed";
  if (sites_done > 0)
    line += ", about " +
            clock_text(elapsed * static_cast<double>(total_sites - sites_done) / static_cast<double>(sites_done)) +
            " left";
  show_progress(p, line);
}

// The candidate at the source's site: read and made ready to correlate.
void read_candidate(block_pass& s, std::vector<double>& values) {
  read_site(s.source, values.data());
  take_candidate(s.cor, s.source, values.data());
}

}  // namespace

block_pass make_block_pass(const pass_settings& settings, const pass_setup& setup, const site_list& sites,
                           cpg_streams& streams, block_data_files& files, block_tables& blocks) {
  block_pass s;
  s.settings = settings;
  s.site_coord = &sites.coord;
  s.progress = setup.progress;
  const std::int32_t n = setup.sample_count;
  const std::size_t un = static_cast<std::size_t>(n);
  for (std::vector<double>* v : {&s.block_sum, &s.next_values, &s.means}) v->resize(un);
  start_correlator(s.cor, setup.kind, n, setup.kernel, setup.transform, setup.cor_pool,
                   setup.tuning.parallel_products, setup.tuning.lookahead_products);
  s.sink.data = &files;
  s.sink.blocks = &blocks;
  files.pending_max = setup.tuning.pending_values > 0 ? setup.tuning.pending_values : 1;
  s.source.streams = &streams;
  s.source.select = sites.select_sites.data();
  s.source.site_count = static_cast<std::int32_t>(sites.select_sites.size());
  streams.batch_slots_wanted = setup.tuning.batch_slots;
  plan_reads(streams, s.source.select, s.source.site_count, setup.read_pool,
             setup.check_coords ? sites.coord.data() : nullptr, setup.strict, s.cor.transform);
  return s;
}

void grow_blocks(block_pass& s, console& out) {
  const pass_settings& p = s.settings;
  site_source& src = s.source;
  correlator& cor = s.cor;
  block_sink& sink = s.sink;
  std::vector<double>& block_sum = s.block_sum;
  std::vector<double>& next_values = s.next_values;
  const std::size_t un = block_sum.size();

  bool have_first_values = false;
  std::int32_t last_added_site = 0, previous_n = 0;
  sink.count = 0;

  while (src.at < src.site_count) {
    if (s.progress != nullptr) show_pass_progress(*s.progress, src.site_count, src.at, sink.count);
    start_block(cor);
    std::int32_t block_n = 2, low_cor_run = 0;
    double previous_cor = 0.0;
    bool grew = false, one_site = false;

    pass_unselected(src);
    if (src.at >= src.site_count) break;
    // The first site: read for the first block, else the candidate the
    // previous block refused.
    if (!have_first_values) {
      read_candidate(s, block_sum);
      have_first_values = true;
    } else {
      block_sum = next_values;
    }
    candidate_is_first(cor);
    const std::int32_t first_site = src.at;

    ++src.at;
    pass_unselected(src);
    read_candidate(s, next_values);
    double running_cor = beyond_gap(s, first_site) ? no_correlation
                                                   : first_pair_cor(cor, block_sum.data(), next_values.data());

    if (running_cor < p.min_mean_block_cor) {
      record_block(sink, first_site, first_site, missing_code, 1, block_sum.data());
      one_site = true;
    } else {
      keep_first_pair(cor, block_sum.data(), next_values.data());
    }

    // running_cor is the block's mean correlation over all pairs of its
    // sites. A block of block_n sites has pair_count pairs; the candidate
    // adds block_n more, whose mean is new_site_cor, so the mean over all
    // pairs is updated as a running mean weighted by those counts.
    while (running_cor > p.min_mean_block_cor && src.at < src.site_count && low_cor_run <= p.min_n_new_block_cor) {
      for (std::size_t k = 0; k < un; ++k) block_sum[k] = block_sum[k] + next_values[k];
      last_added_site = src.at;
      ++src.at;
      pass_unselected(src);
      read_candidate(s, next_values);
      double new_site_cor = beyond_gap(s, last_added_site)
                                ? no_correlation
                                : candidate_mean_cor(cor, src, block_n, next_values.data(), out);
      if (new_site_cor < p.min_new_block_cor) ++low_cor_run;
      else low_cor_run = 0;
      // 64-bit so that blocks past 65,535 sites keep the exact pair count.
      std::int64_t pair_count = static_cast<std::int64_t>(block_n - 1) * block_n / 2;
      double pair_weight = static_cast<double>(pair_count) / static_cast<double>(block_n + pair_count);
      previous_cor = running_cor;
      running_cor = (1 - pair_weight) * new_site_cor + pair_weight * previous_cor;
      keep_candidate(cor, block_n, next_values.data());
      if (s.progress != nullptr && (block_n & 255) == 0)
        show_pass_progress(*s.progress, src.site_count, src.at, sink.count);
      previous_n = block_n;
      ++block_n;
      grew = true;
    }

    if (previous_cor > p.min_mean_block_cor) {
      if (grew) {
        const double sites = static_cast<double>(block_n - 1);
        for (std::size_t k = 0; k < un; ++k) s.means[k] = block_sum[k] / sites;
        record_block(sink, first_site, last_added_site, previous_cor, previous_n, s.means.data());
      } else if (!one_site) {
        // Only a negative threshold gets here: a block that took no growth
        // step is its first site alone, recorded once.
        record_block(sink, first_site, first_site, missing_code, 1, block_sum.data());
      }
    }
  }
}

}  // namespace cpg
