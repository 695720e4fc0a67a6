// The blocks of the run as the block pass records them, read back for the
// block info file and the block means table's row labels.
#pragma once
#include <cstdint>
#include <vector>

namespace cpg {

// The mean correlation recorded for a one-site block.
inline constexpr double missing_code = -1.0;

// Entry b of each vector describes block number b + 1.
struct block_tables {
  std::vector<std::int32_t> block_start_i_cpg;
  std::vector<std::int32_t> block_end_i_cpg;
  std::vector<std::int32_t> block_size_select;
  std::vector<double> block_inter_cor;
};

}  // namespace cpg
