// The sample ID file: one sample ID per line, no header; the whole line is the ID.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "text/diagnostics.h"

namespace cpg {

// Fill sample_names from path; throws failure when the file cannot be read.
void read_sample(const std::string& path, std::vector<std::string>& sample_names);

// Sample IDs that will not name the files the user meant: duplicates, blanks
// around an ID, a byte-order mark, empty IDs. Noted in w with their line.
void check_sample_ids(const std::string& path, const std::vector<std::string>& sample_names, run_warnings& w);

}  // namespace cpg
