// The block pass: one walk over the sites that grows, closes and records the
// blocks of correlated neighbouring selected sites. The rule is written once,
// over three seams: a site source that reads or skips each site in every
// sample's stream, a correlator (reference or fast, the same bits), and a
// block sink. make_block_pass wires them for the driver, tests and fuzzing.
#pragma once
#include <cstdint>
#include <vector>

#include "correlation/correlator.h"
#include "input/cpg_streams.h"
#include "input/site_source.h"
#include "output/block_data.h"
#include "output/block_sink.h"
#include "platform/workers.h"
#include "tables/tables.h"
#include "tables/tuning.h"
#include "text/console.h"
#include "text/progress.h"

namespace cpg {

struct pass_settings {
  double min_mean_block_cor = 0.0;
  double min_new_block_cor = 0.0;
  std::int32_t min_n_new_block_cor = 0;
  // A candidate more than this many bases after the block's last site never
  // joins it: it counts as correlating at -infinity, without a correlation
  // computed or a mean_cor line. Negative: no limit.
  std::int64_t max_gap = -1;
};

// How the pass reads and correlates; what the callers choose.
struct pass_setup {
  std::int32_t sample_count = 0;
  cor_kind kind = cor_kind::fast;
  cor_kernel kernel = cor_kernel::scalar;
  const cor_transform* transform = nullptr;  // ranks or residuals for the correlations; null: the values
  workers* cor_pool = nullptr;   // shares long blocks' correlations
  workers* read_pool = nullptr;  // reads the CpG data ahead
  bool check_coords = false;     // every line's coordinate checked against the site list's
  bool strict = false;           // a doubtful line ends the run
  progress_meter* progress = nullptr;
  run_tuning tuning;  // batch slots, pending block data values, pool thresholds (the stream buffer is the opener's)
};

struct block_pass {
  pass_settings settings;
  const std::vector<std::int32_t>* site_coord = nullptr;  // for max_gap
  site_source source;
  correlator cor;
  block_sink sink;
  progress_meter* progress = nullptr;
  // The running sum of the block's values, the candidate's values, the
  // block's means: a row of sample_count each.
  std::vector<double> block_sum, next_values, means;
};

// The pass over sites (its selection and coordinates), read from streams,
// its blocks into blocks and files. The streams' reads are planned here:
// the pass must come next. sites, streams, files and blocks outlive it.
block_pass make_block_pass(const pass_settings& settings, const pass_setup& setup, const site_list& sites,
                           cpg_streams& streams, block_data_files& files, block_tables& blocks);

// Runs the pass, its mean_cor lines on out; pass.sink.count is then the
// number of blocks recorded. Throws failure when a CpG data file fails.
void grow_blocks(block_pass& pass, console& out);

}  // namespace cpg
