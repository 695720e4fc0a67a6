// The run-wide tables: plain vectors owned by the driver and passed to each
// step. They reserve their named capacity at start (address space only:
// nothing is touched until input fills it) and grow past it when the input
// needs more, so no input is refused for its size and no entry is ever
// written or read outside a table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "input/site_list.h"
#include "output/block_tables.h"

namespace cpg {

inline constexpr std::int32_t max_sample = 1500;
// Sites the tables reserve room for at start: a capacity, not a limit (a
// chromosome with more sites makes them grow).
inline constexpr std::int32_t reserved_sites = 3000000;

struct run_tables {
  std::vector<std::string> sample_names;
  site_list sites;
  block_tables blocks;
};

void reserve_tables(run_tables& t);

}  // namespace cpg
