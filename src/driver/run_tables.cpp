/*
 * Reserves the starting capacity of the run-wide tables before any step fills them: max_sample for
 * the sample names, and reserved_sites for every site and block column.
 */
#include "driver/run_tables.h"

namespace cpg {

void reserve_tables(run_tables& t) {
  t.sample_names.reserve(max_sample);
  t.sites.coord.reserve(reserved_sites);
  t.sites.select_sites.reserve(reserved_sites);
  // The block columns use the site count as their capacity too, and grow past it like the others.
  t.blocks.block_start_i_cpg.reserve(reserved_sites);
  t.blocks.block_end_i_cpg.reserve(reserved_sites);
  t.blocks.block_size_select.reserve(reserved_sites);
  t.blocks.block_inter_cor.reserve(reserved_sites);
}

}  // namespace cpg
