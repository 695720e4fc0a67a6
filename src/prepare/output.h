// The small files of OUT_DIR beside the per-sample values, and the commands
// printed at the end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "prepare/assemble.h"

namespace cpg::prepare {

// Each writer throws failure naming its file when the file cannot be made or
// written whole.

// A sample's cov/ file of one chromosome (write_sample_values), gzip-compressed
// when asked.
void write_cov_file(const std::string& path, bool gzip, const site_union& u, const shared_columns& shared,
                    const covered_sites& sites, const std::vector<fraction_entry>& texts);

// One name per line (samples.txt, chromosomes.txt).
void write_name_list(const std::string& path, const std::vector<std::string>& names);

// The site selection file: header coord,selected, then every union site
// with 1 when covered in at least `needed` samples, else 0.
void write_selection(const std::string& path, const site_union& u, std::uint64_t needed);

struct summary_row {
  std::string sample, chrom;
  std::uint64_t lines_read = 0, sites_covered = 0, sites_imputed = 0;
};
void write_summary(const std::string& path, const std::vector<summary_row>& rows);

// A shell script's worth of text: a comment, the mkdir of the block output
// folders, and one cpgblocks command per chromosome.
std::string block_commands(const std::string& out_dir, const std::vector<std::string>& chroms);

}  // namespace cpg::prepare
