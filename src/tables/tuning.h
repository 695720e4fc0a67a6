// Limits that size the run's buffers and decide when work is shared. The
// driver runs with the values below; tests and fuzzing turn them down to
// reach every edge: a refill within every line, a read-ahead batch of one
// site, block data written after every block, the correlation pool at every
// step, the next candidates taken along on every block. The output never
// depends on them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cpg {

struct run_tuning {
  std::size_t stream_buffer = 0;             // bytes per CpG data stream (16 at least); 0: from the sample count
  std::int32_t batch_slots = 0;              // selected sites per read-ahead batch (1 at least); 0: from the sample count
  std::size_t pending_values = 1 << 17;      // block data values that wait before they are written (1 at least)
  std::int64_t parallel_products = 1 << 18;  // products per growth step from which the correlation pool takes part
  std::int64_t lookahead_products = 1 << 13;  // products per step from which the next candidates share its pass
};

}  // namespace cpg
