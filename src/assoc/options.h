// The command line of cpgblocks-assoc.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/option_reader.h"

namespace cpg::assoc {

struct assoc_options {
  std::string means, blocks, phenotypes, out;
  std::string trait;
  std::vector<std::string> covariates;
  long min_sites = 1;
  bool m_values = false;
  bool ebayes = false;             // limma's moderated statistics instead of ordinary least squares
  bool categorical_trait = false;  // the trait's values as levels, numbers too
  std::string block_by;            // a column grouping the samples (a subject): correlated within a group
  bool correlation_given = false;  // the within-group correlation from the command line, not estimated
  double correlation = 0.0;
  std::uint64_t permutations = 0;  // drawn ones (Freedman-Lane); 0: none
  bool seed_given = false;
  std::uint64_t seed = 1;
  std::string permutation_file;     // permutations read instead of drawn
  std::string permutation_summary;  // per permutation and pooled, for the report
  bool permuting() const { return permutations > 0 || !permutation_file.empty(); }
  // Not on the command line: the run's threads (0: CPGBLOCKS_THREADS or
  // every core) and the text of means per chunk (tests make it small, so
  // that a few rows cross chunk boundaries).
  int threads = 0;
  std::size_t chunk_bytes = std::size_t{16} << 20;
};

const char* assoc_usage();

// Reads argv into o; on error, `error` says what is wrong.
options_status parse_assoc_options(int argc, const char* const* argv, assoc_options& o, std::string& error);

}  // namespace cpg::assoc
