// The command line of cpgblocks-assoc.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace cpg {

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
  // Not on the command line: the run's threads (0: CPGBLOCKS_THREADS or
  // every core) and the text of means per chunk (tests make it small, so
  // that a few rows cross chunk boundaries).
  int threads = 0;
  std::size_t chunk_bytes = std::size_t{16} << 20;
};

enum class options_status { run, help, version, error };

const char* assoc_usage();

// Reads argv into o; on error, `error` says what is wrong.
options_status parse_assoc_options(int argc, char** argv, assoc_options& o, std::string& error);

}  // namespace cpg
