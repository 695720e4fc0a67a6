// One chromosome at a time: each sample's covered sites from its spilled
// records, the union of them over the samples with per-site coverage and
// sums, and the sample's column of values with the gaps filled.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "prepare/fraction_text.h"
#include "prepare/spill.h"
#include "text/out_file.h"

namespace cpg::prepare {

// The sites one sample covers on one chromosome, ascending, with their
// values and where the value's text is ready made (fraction_index).
struct covered_sites {
  std::vector<std::uint32_t> coord;
  std::vector<double> value;
  std::vector<std::uint32_t> text;
};

// The union over the samples so far: every site covered in at least one,
// ascending, with the number of samples covering it and the sum of their
// values, added in sample order.
struct site_union {
  std::vector<std::uint32_t> coord;
  std::vector<std::uint32_t> covered_in;
  std::vector<double> sum;
};

// Sorts the records when they did not come in ascending order, adds up the
// counts of records at one coordinate (the two strands of a CpG, or a site
// listed twice), and keeps the sites whose count total is at least
// min_coverage (and above 0); sites with only a value are always covered.
// False when a site with only a value is listed twice (nothing says which
// value holds); bad_coord is then that site.
bool covered_from_records(std::vector<spill_record>& records, bool ascending, std::uint64_t min_coverage,
                          covered_sites& out, std::uint32_t& bad_coord);

// Adds one sample's covered sites to the union; call in sample order.
void add_to_union(site_union& u, const covered_sites& s);

// The value of each union site for a sample that does not cover it: the
// mean over the samples that do.
std::vector<double> imputed_values(const site_union& u);

// What every sample's file of one chromosome shares, made once: each union
// site's coordinate as text with its comma (the last byte holds the
// length), and the imputed values.
struct shared_columns {
  std::vector<std::array<char, 16>> coord;
  std::vector<double> imputed;
};
shared_columns make_shared_columns(const site_union& u);

// Writes the sample's CSV (header coord,value, then one line per union
// site): its own value where it covers the site, the imputed one elsewhere;
// every value in the shortest form that reads back to it. texts is
// make_fraction_texts().
void write_sample_values(out_file& f, const site_union& u, const shared_columns& shared, const covered_sites& s,
                         const std::vector<fraction_entry>& texts);

}  // namespace cpg::prepare
