// The block options before the nine arguments: a distance limit, rank
// correlation, covariate-adjusted correlation, and gzip-compressed block data
// or one table of block means in their place.
// Without any, a run is what it always was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "correlation/cor_values.h"
#include "text/option_reader.h"

namespace cpg {

struct block_options {
  std::int64_t max_gap = -1;  // bases; negative: no limit
  cor_method cor = cor_method::pearson;
  std::string covariates;                       // the table's path; empty: none
  std::vector<std::string> covariate_columns;  // empty: every column but the ID
  bool gzip_output = false;                    // block data files as <ID>.csv.gz
  std::string block_means;                     // one table of the block means instead of the files; empty: none
};

// Reads the options from argv[1] on (read_options): `--name value` or
// `--name=value` (a switch such as --gzip-output alone), up to the first
// argument that does not begin with "--" (a lone "--" ends them and is passed
// over). first receives the index of the first positional argument. On
// error, problem holds the one line that says what is wrong.
options_status parse_options(int argc, const char* const* argv, block_options& o, int& first, std::string& problem);

// "max gap 1000 bp; spearman correlation": the options that change the blocks,
// without the covariates (said once the table is read); empty for none.
std::string describe_options(const block_options& o);

}  // namespace cpg
