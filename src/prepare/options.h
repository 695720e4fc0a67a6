// The command line of cpgblocks-prepare.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "prepare/call_line.h"
#include "text/option_reader.h"

namespace cpg::prepare {

struct prepare_options {
  std::string sample_sheet, out_dir;
  // A matrix study: the matrix instead of a sample sheet, the manifest that
  // places its probes, the samples to keep, and whether it holds M-values.
  std::string matrix, manifest, samples;
  bool m_values = false;
  bool min_coverage_given = false;
  bool format_given = false;
  input_format format = input_format::bismark_cov;
  std::uint64_t min_coverage = 5;
  // --min-samples: a count, or the fraction numerator / denominator as
  // written in decimal (0.8 -> 8 / 10), so that ceil(F x n) is exact.
  bool min_samples_is_fraction = true;
  std::uint64_t min_samples_count = 0, fraction_num = 8, fraction_den = 10;
  bool chromosomes_given = false;
  std::vector<std::string> chromosomes;
  bool merge_strands = false, gzip = false, force = false;
};

// argv[1..argc) as the user wrote them. On error, `error` says why.
options_status parse_options(int argc, const char* const* argv, prepare_options& o, std::string& error);

// Samples a site must be covered in to be selected, out of n.
std::uint64_t samples_needed(const prepare_options& o, std::uint64_t n);

const char* prepare_usage();

}  // namespace cpg::prepare
