// Where the block pass puts each block it closes: its row in the block
// tables (for the block info file) and its per-sample line in the block
// data, whichever way those were opened: the block data files, the block
// means table, or texts in memory for tests and fuzzing (block_data.h).
#pragma once
#include <cstdint>

#include "output/block_data.h"
#include "tables/tables.h"

namespace cpg {

struct block_sink {
  block_data_files* data = nullptr;
  block_tables* blocks = nullptr;
  std::int32_t count = 0;  // blocks recorded so far; block b is number b + 1
};

// The block of the sites first .. last (size of them selected), its mean
// correlation cor, and values[k], sample k's mean over it.
inline void record_block(block_sink& s, std::int32_t first, std::int32_t last, double cor, std::int32_t size,
                         const double* values) {
  s.blocks->block_start_i_cpg.push_back(first);
  s.blocks->block_end_i_cpg.push_back(last);
  s.blocks->block_inter_cor.push_back(cor);
  s.blocks->block_size_select.push_back(size);
  write_block_data(*s.data, s.count + 1, values);
  ++s.count;
}

}  // namespace cpg
