// What a run says beyond standard output, on standard error, one line each
// after the program's name: warnings about input that looks wrong, told once
// at the end (under CPGBLOCKS_STRICT=1 the first one is the run's failure
// instead). Other programs parse standard output, so a warning never
// changes it, the files or a good run's status.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/console.h"

namespace cpg {

// Kinds of doubtful input. Each is counted over the run and told once at
// the end with the first place it was seen; under CPGBLOCKS_STRICT=1 each is
// a failure instead.
enum warn_kind {
  warn_not_a_number,    // a value field that holds no number (NA, empty, a word): read as 0
  warn_no_comma,        // a line without a comma: a tab-separated file?
  warn_coord_mismatch,  // a CpG data file's coordinate differs from the site list's on that line
  warn_header_is_data,  // a header line that reads as a site: a file without a header?
  warn_out_of_range,    // a value outside [0, 1]: percentages?
  warn_duplicate_id,
  warn_blank_id,        // blanks before or after a sample ID
  warn_bom,             // a byte-order mark before the first sample ID
  warn_empty_id,
  warn_kinds
};

// What the problem is, for the line that reports it.
const char* warn_description(warn_kind kind);
// The likely cause, for the end-of-run line.
const char* warn_hint(warn_kind kind);

struct warn_tally {
  std::int64_t count = 0;
  std::string file;  // the first place seen
  std::int64_t line = 0;
};

struct file_mismatch {
  std::string file;
  std::int64_t count = 0, first_line = 0;
};

struct run_warnings {
  warn_tally kinds[warn_kinds];
  std::vector<file_mismatch> mismatched_files;  // coordinates, per file in sample order
  bool strict = false;                          // CPGBLOCKS_STRICT=1
};

// Count one more (or n more); the first place is kept.
void note_warning(run_warnings& w, warn_kind kind, const std::string& file, std::int64_t line, std::int64_t n = 1);

// Under strict mode: the failure message for kind at file and line.
std::string strict_failure(warn_kind kind, const std::string& file, std::int64_t line);

// The end-of-run lines: one per kind seen, then the files whose
// coordinates differ (the first 10 named).
void tell_warnings(const run_warnings& w, console& err);

// CPGBLOCKS_STRICT set to 1.
bool strict_from_env();

}  // namespace cpg
