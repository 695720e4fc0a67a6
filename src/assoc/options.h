// The command line of cpgblocks-assoc.
#pragma once
#include <string>
#include <vector>

namespace cpg {

struct assoc_options {
  std::string means, blocks, phenotypes, out;
  std::string trait;
  std::vector<std::string> covariates;
  long min_sites = 1;
  bool m_values = false;
};

enum class options_status { run, help, version, error };

const char* assoc_usage();

// Reads argv into o; on error, `error` says what is wrong.
options_status parse_assoc_options(int argc, char** argv, assoc_options& o, std::string& error);

}  // namespace cpg
