/*
 * Holds a description and a hint for each warn_kind, tallies warnings into run_warnings and writes
 * them at the end through tell on the error console. note_warning keeps the first file and line
 * per kind, and tell_warnings prints one line per kind with a nonzero count, in enum order. It
 * then names up to ten files whose coordinates differ and sums the rest in one line.
 * strict_failure and strict_from_env serve the strict mode, where a warning becomes the message of
 * a failure.
 */
#include "text/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace cpg {

const char* warn_description(warn_kind kind) {
  switch (kind) {
    case warn_not_a_number: return "value is not a number (read as 0)";
    case warn_no_comma: return "line has no comma";
    case warn_coord_mismatch: return "coordinate differs from the site list's coordinate on the same line";
    case warn_header_is_data: return "header line reads as a site (it was skipped as the header)";
    case warn_out_of_range: return "value outside [0, 1]";
    case warn_duplicate_id: return "sample ID is a duplicate";
    case warn_blank_id: return "sample ID has blanks before or after it";
    case warn_bom: return "sample ID file starts with a byte-order mark";
    case warn_empty_id: return "sample ID is empty";
    case warn_kinds: break;
  }
  // warn_kinds, or any value outside the enum, gives an empty string.
  return "";
}

const char* warn_hint(warn_kind kind) {
  switch (kind) {
    case warn_not_a_number: return "NA or empty values? every value must be a number";
    case warn_no_comma: return "a tab- or blank-separated file? fields must be separated by commas";
    case warn_coord_mismatch: return "the files do not list the same sites in the same order";
    case warn_header_is_data: return "the file has no header line, so its first site was lost";
    case warn_out_of_range: return "percentages instead of fractions, or a coordinate read as the value?";
    case warn_duplicate_id: return "two samples read the same file";
    case warn_blank_id: return "the blanks become part of the file name";
    case warn_bom: return "the mark becomes part of the first file name";
    case warn_empty_id: return "an empty line in the sample ID file";
    case warn_kinds: break;
  }
  return "";
}

void note_warning(run_warnings& w, warn_kind kind, const std::string& file, std::int64_t line, std::int64_t n) {
  warn_tally& t = w.kinds[kind];
  // The place is taken only while the count is zero. A call with n of 0 records a place but leaves
  // the count 0, so tell_warnings skips that kind and the next call replaces the place.
  if (t.count == 0) {
    t.file = file;
    t.line = line;
  }
  t.count += n;
}

namespace {

std::string place(const std::string& file, std::int64_t line) { return file + " line " + std::to_string(line); }

}  // namespace

std::string strict_failure(warn_kind kind, const std::string& file, std::int64_t line) {
  return " " + place(file, line) + ": " + warn_description(kind) + " (CPGBLOCKS_STRICT=1) \n";
}

void tell_warnings(const run_warnings& w, console& err) {
  for (int k = 0; k < warn_kinds; ++k) {
    const warn_tally& t = w.kinds[k];
    if (t.count == 0) continue;
    // A count of 1 reads "1 time: ", any other "n times: ".
    std::string text = "warning: " + std::to_string(t.count) + (t.count == 1 ? " time: " : " times: ");
    text += warn_description(static_cast<warn_kind>(k));
    text += "; first at " + place(t.file, t.line) + "; " + warn_hint(static_cast<warn_kind>(k));
    tell(err, text);
  }
  std::size_t named = 0;
  for (const file_mismatch& f : w.mismatched_files) {
    // With 13 files, ten are named and then one line says "3 more files".
    if (named == 10) {
      tell(err, "warning: coordinates differ in " + std::to_string(w.mismatched_files.size() - named) +
                    " more files");
      break;
    }
    tell(err, "warning: " + f.file + ": " + std::to_string(f.count) + " coordinates differ from the site list, first on line " +
                  std::to_string(f.first_line));
    ++named;
  }
}

bool strict_from_env() {
  const char* v = std::getenv("CPGBLOCKS_STRICT");
  // Only exactly "1" turns strict mode on; "01", "true" or an empty value leave it off.
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace cpg
