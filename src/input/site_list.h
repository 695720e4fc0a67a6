// The site list: from the site selection file (coordinate and selection flag
// per line) or from the first sample's CpG data file (coordinates only, every
// site selected). Both have one header line, skipped unread. Where path does
// not exist but path + ".gz" does, that one is read and path names it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tables/tables.h"
#include "text/diagnostics.h"

namespace cpg {

// Each returns the path it read (path, or path + ".gz") and throws failure
// when it cannot. With w, doubtful lines are noted there: a header that
// reads as a site, lines without a comma.
std::string read_select_sites(const std::string& path, site_list& sites, run_warnings* w = nullptr);
std::string read_first_covfil(const std::string& path, site_list& sites, run_warnings* w = nullptr);

// A header line that is a coordinate and a number, like a site line.
bool reads_as_site(std::string_view line);

}  // namespace cpg
